#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/base/BaseMutexRef.h"
#include "framework/values/UtilValues.h"
#include "framework/values/UtilValuesNodeImp.h"
#include "platform/CalendarTime.h"

// The general tree body, the prototype at index 0 of UtilValuesFactory: configuration,
// settings and property trees and every copy made by CopyTree.
//
// Nodes are kept by id (every node, the root under 0) and in ascending id order; a map
// of the bracket-free full paths of nodes added by AddNode refuses a second node with
// the same such path (it is kept only by AddNode and DeleteNode and may go stale after
// ChangeChildNode or the deletion of an earlier namesake; lookups never use it).
//
// Cost: a path lookup is one hash lookup per component (a plain scan for nodes of a few
// children); an id lookup is an array read (one hash lookup for an id far above the node
// count); appending a child, also the n-th of the same name, is O(depth); Find, the leaf
// walk, deletion and copying are iterative, so a node may have any number of children and
// the tree any depth. No operation takes a lock.
class UtilValuesTreeImp final : public UtilValues {
public:
    // The initial state: the root only (empty name, value the empty string, attribute
    // "type" the empty string).
    explicit UtilValuesTreeImp(int argument);
    ~UtilValuesTreeImp() override;

    using UtilValues::operator=;

    // The tree's mutex, for callers that share the tree between threads.
    bool Lock(int code) override;
    bool Unlock(int code) override;
    UtilValues* NewInstance(int argument) override;
    // A tree with copies of the root's children and their subtrees, ids given anew.
    UtilValues* CloneInstance() override;

    int GetId(int parentId, const char* relativePath) const override;
    int GetId(const char* path) const override;
    int GetId(const BaseString& path) const override;
    int GetParentId(int id) const override;
    int GetChildId(int id, int index) const override;
    int GetNextChildId(int id) const override;
    int GetSizeOfChildlen(int id) const override;
    int Find(int startId, const UtilValues& pattern) const override;
    int Find(int startId, const char* relativePath, const UtilValue& value) const override;
    UtilValuesNode GetNode(int id) const override;
    BaseString GetNodeName(int id) const override;
    BaseString GetFullPathName(int id) const override;
    int GetNextLeafId(int id) const override;
    UtilValue GetValue(const char* path) const override;
    UtilValue GetValue(int id) const override;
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
    bool SetPassword(const char* path, const char* text) override;
    bool CheckPassword(const char* path, const char* text) const override;
    bool NewChildNode(int parentId, int position) override;
    bool DeleteNode(int id) override;
    // Carried out by the handle; a body answers false.
    bool DeleteChildNodes(int id) override;
    bool ChangeChildNode(int id, int index1, int index2) override;
    int AddNode(UtilValuesNode& node, int parentId, int position) override;
    bool PutValue(const char* path, const UtilValue& value) override;
    bool ReservedTreeOperation(intptr_t argument1, intptr_t argument2, intptr_t argument3) override;
    UtilValues CopyTree(int id) const override;
    BaseString GetLastWriteTime() const override;
    uint64_t GetRevision() const override { return m_revision; }
    void TraceMember(BaseLog log, BaseString name) const override;
    // Deletes every node but the root and initialises again; the id counter goes on.
    bool ReInit() override;
    // Copies the node of id (for 0: the root's children) with its subtree, as it stood
    // before the copy began, below the destination parent; false when the first node
    // could not be added there (or for id 0 when the destination parent is -1).
    bool CopyNode(int id, UtilValues& destination, int destinationParentId) const override;

private:
    struct Entry {
        UtilValuesNode handle;
        UtilValuesNodeImp* node;
    };

    void Initialise();
    UtilValuesNodeImp* Node(int id) const;
    // Enters a node into, or clears it from, the direct id index.
    void Keep(int id, UtilValuesNodeImp* node);
    void Forget(int id);
    // The id at a relative path below parentId (step by step through the child names).
    int Resolve(int parentId, std::string_view path) const;
    // The id at a path from the root, with or without a leading "/".
    int ResolvePath(std::string_view path) const;
    std::string FullPath(int id) const;
    // Whether FullPath(id) holds a "[", found without building the path.
    bool PathHasBracket(int id) const;
    // The node's value IsEqual to value; an absent node holds a long 0.
    bool ValueEquals(int id, const UtilValue& value) const;
    // The node of id, for a setter by id; null (nothing changes) when id names none.
    UtilValuesNodeImp* NodeToWrite(int id);
    // Takes a deleted node out of its parent and of the maps.
    void Remove(int id, UtilValuesNodeImp* node);
    // A change: the write time and a new revision (Changed alone where the write time stays).
    void Touch();
    void Changed();

    BaseMutexRef m_mutex;
    int m_counter = 0;
    std::unordered_map<int, Entry> m_mainMap;
    // The nodes by id for ids below twice the node count (plus some slack) at their adding,
    // null elsewhere: an id lookup without hashing in the usual dense trees. m_mainMap
    // holds every node.
    std::vector<UtilValuesNodeImp*> m_byId;
    std::set<int> m_order;
    std::unordered_map<std::string, int> m_pathMap;
    platform::WallClockReading m_lastWrite{};
    uint64_t m_revision = 0;
};
