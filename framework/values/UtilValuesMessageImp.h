#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/BaseLogOnFirstUse.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/UtilArray.h"
#include "framework/values/UtilValues.h"

// The message body of UtilValues, the prototype at index 1 of UtilValuesFactory: the
// parameters of every TarqMessage. Paths are stored flat, each as one whole text; only
// the roots "/param" (id 10000) and "/data" (id 20000) can be enumerated, and their
// children come in the order in which PutValue first stored them, which is the order the
// packet writers put them on the wire.
//
// PutValue gives a path an id (1, 2, 3, ... from a counter that advances on every
// PutValue with a non-empty path and is never reset) and lists it under "/param" or
// "/data" when its text begins with that root; a deeper path is a child of its root like
// any other. A path written only by SetValue or a typed setter has a value but no id: it
// is not enumerated and not copied. The setters store a handle sharing the given value's
// body and replace a path's handle rather than change the shared body.
//
// Tree operations this body does not support log "Illegal Method" at ERROR with their
// code and answer a fixed result. No operation takes the body's mutex; Lock and Unlock
// take it for callers that serialise a sequence of calls.
//
// Cost: an access by path is one ordered-map lookup on the whole text; by id a binary search
// more; storing a new path one node of the map (the lists of ids grow by reserved steps);
// enumerating a root's children by index is an array walk, GetNextChildId a linear search of
// the root's list.
class UtilValuesMessageImp final : public UtilValues {
public:
    static constexpr int kParamId = 10000;
    static constexpr int kDataId = 20000;

    // Empty; the argument is not used.
    explicit UtilValuesMessageImp(int argument);
    // Filled from another tree (a handle or a body) by CopyFrom.
    explicit UtilValuesMessageImp(const UtilValues& source);
    ~UtilValuesMessageImp() override;

    using UtilValues::operator=;

    bool Lock(int code) override;
    bool Unlock(int code) override;
    UtilValues* NewInstance(int argument) override;
    // A body holding every path of this one that has an id, in id order; the copies share
    // this body's value bodies.
    UtilValues* CloneInstance() override;

    // Parent 10000 stands for "/param", 20000 for "/data"; any other parent must be an id.
    int GetId(int parentId, const char* name) const override;
    int GetId(const char* path) const override;
    // "/param" and "/data" give 10000 and 20000; any other text the id of exactly that
    // path (no "/" is added), or -1.
    int GetId(const BaseString& path) const override;
    int GetParentId(int id) const override;
    // The index-th child of 10000 or 20000; -1 outside the list.
    int GetChildId(int id, int index) const override;
    // The entry after id in the "/param" list, else in the "/data" list.
    int GetNextChildId(int id) const override;
    // The size of the list of 10000 or 20000; 0 for 0.
    int GetSizeOfChildlen(int id) const override;
    int Find(int startId, const UtilValues& pattern) const override;
    int Find(int startId, const char* relativePath, const UtilValue& value) const override;
    // A new node that belongs to no tree.
    UtilValuesNode GetNode(int id) const override;
    // The text after the path's last "/"; empty for an id without path (10000 and 20000
    // included).
    BaseString GetNodeName(int id) const override;
    // The id's path; empty for an id without path.
    BaseString GetFullPathName(int id) const override;
    // From 0 the smallest id, else the next larger id; -1 at the end or for an absent id.
    int GetNextLeafId(int id) const override;
    // A handle sharing the value stored at exactly that text; without body when absent.
    UtilValue GetValue(const char* path) const override;
    UtilValue GetValue(int id) const override;
    // Absent (also a stored value without body): -1, null, false, 0.0 and the flag false.
    int GetLong(int id, bool* ok) const override;
    int GetLong(const char* path, bool* ok) const override;
    int GetLong(const char* path) const override;
    const char* GetStringPtr(int id, bool* ok) const override;
    const char* GetStringPtr(const char* path, bool* ok) const override;
    const char* GetStringPtr(const char* path) const override;
    bool GetBool(int id, bool* ok) const override;
    bool GetBool(const char* path, bool* ok) const override;
    bool GetBool(const char* path) const override;
    float GetFloat(int id, bool* ok) const override;
    float GetFloat(const char* path, bool* ok) const override;
    // Stores a handle sharing value's body at the path (creating the entry, without id,
    // when missing); false for a null path or an id without path.
    bool SetValue(const char* path, const UtilValue& value) override;
    bool SetValue(int id, const UtilValue& value) override;
    bool SetLong(const char* path, int value) override;
    bool SetLong(int id, int value) override;
    bool SetString(const char* path, const char* text) override;
    bool SetString(int id, const char* text) override;
    bool SetBool(const char* path, bool value) override;
    bool SetBool(int id, bool value) override;
    bool SetFloat(const char* path, float value) override;
    bool SetFloat(int id, float value) override;
    // Not supported: false.
    bool SetPassword(const char* path, const char* text) override;
    bool CheckPassword(const char* path, const char* text) const override;
    bool NewChildNode(int parentId, int position) override;
    // Id 0 empties the body (the id counter goes on); any other id is refused.
    bool DeleteNode(int id) override;
    bool ChangeChildNode(int id, int index1, int index2) override;
    int AddNode(UtilValuesNode& node, int parentId, int position) override;
    // Stores the value at the path ("/" put in front when missing) and, for a new path,
    // gives it the next id and lists it under its root. false for a null or empty path.
    bool PutValue(const char* path, const UtilValue& value) override;
    bool ReservedTreeOperation(intptr_t argument1, intptr_t argument2, intptr_t argument3) override;
    // A new, empty general tree.
    UtilValues CopyTree(int id) const override;
    // Not supported: an empty text.
    BaseString GetLastWriteTime() const override;
    void TraceMember(BaseLog log, BaseString name) const override;
    // DeleteNode(0); true.
    bool ReInit() override;
    bool CopyNode(int id, UtilValues& destination, int destinationParentId) const override;

private:
    struct Entry {
        UtilValue value;
        int id;  // -1: stored without PutValue
    };
    using ValueMap = std::map<std::string, Entry, std::less<>>;
    using PathEntry = std::pair<int, const std::string*>;  // id, path

    // Empties the body and fills it with source's leaves in source's id order.
    void CopyFrom(const UtilValues& source);
    // "/param" and "/data" give 10000 and 20000, any other path its id or -1.
    int IdOf(std::string_view path) const;
    const Entry* Lookup(std::string_view path) const;
    const Entry* FindId(int id) const;
    // The position of id in m_paths, or m_paths.size().
    size_t PositionOf(int id) const;
    // The id's path, or null.
    const std::string* PathOf(int id) const;
    // The stored value with a body, or null.
    const UtilValue* Stored(const Entry* entry) const;
    bool Store(std::string_view path, const UtilValue& value);
    bool StoreAt(int id, const UtilValue& value);
    void Clear();
    void IllegalMethod(int code) const;

    BaseMutexRef m_mutex;
    // Written only when an operation the body does not carry out is called.
    BaseLogOnFirstUse m_log;
    int m_counter = 0;
    ValueMap m_values;
    // id -> key in m_values, in ascending id order, which is the order of insertion: ids only
    // grow, so a new path is appended, and a lookup is a binary search without a node per path.
    std::vector<PathEntry> m_paths;
    UtilArray<int> m_params;
    UtilArray<int> m_data;
};
