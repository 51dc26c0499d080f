#pragma once

#include <cstdint>

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseString.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValuesNode.h"

// The system's one data model: a tree of named nodes, each with a typed value and named
// attributes, addressed by paths and by integer node ids. A value handle (copying copies
// the whole tree) over a body of UtilValuesFactory: 0 the general tree, 1 the message
// body. The results without body are given per operation.
//
// Paths: names separated by "/"; a path from the root may begin with "/" or not, the
// root is the empty path (and "/"); "unit" names the first child called unit and
// "unit[n]" the (n+1)-th, counted from 0; a trailing "/" is ignored, and an empty
// component names a child with the empty name. A relative path must not begin with "/".
// Full paths carry "[k]" only from the second child of a name on. Ids: the root 0, -1 no
// node. Names compare exactly.
//
// Getters with an ok flag set it to false when they fail and leave it as it was when
// they succeed. No operation takes a lock: code that shares a tree between threads
// brackets its accesses with Lock(code) and Unlock(code).
class UtilValues : public BaseHandle<UtilValues> {
public:
    using Family = BaseHandle<UtilValues>;
    TARQ_HANDLE_CONSTRUCTORS(UtilValues, Family)

    // Copies the other's tree.
    virtual UtilValues& operator=(const UtilValues& h) {
        CopyAssign(h);
        return *this;
    }

    // Without body: -1.
    virtual int GetId(int parentId, const char* relativePath) const;
    virtual int GetId(const char* path) const;
    virtual int GetId(const BaseString& path) const;
    virtual int GetParentId(int id) const;
    virtual int GetChildId(int id, int index) const;
    virtual int GetNextChildId(int id) const;
    virtual int GetSizeOfChildlen(int id) const;
    // The first of start and its later siblings whose values match every leaf of the
    // pattern (paths relative to the sibling); -1 when none.
    virtual int Find(int startId, const UtilValues& pattern) const;
    // The first of start and its later siblings whose node at the relative path holds a
    // value equal to value; -1 when none.
    virtual int Find(int startId, const char* relativePath, const UtilValue& value) const;
    // A handle sharing the tree's node; without body a new empty node.
    virtual UtilValuesNode GetNode(int id) const;
    // Without body: a new string holding "0" (also GetFullPathName).
    virtual BaseString GetNodeName(int id) const;
    virtual BaseString GetFullPathName(int id) const;
    // The next node without children after id, in id order; -1 at the end.
    virtual int GetNextLeafId(int id) const;
    // Without body: a value without body.
    virtual UtilValue GetValue(const char* path) const;
    virtual UtilValue GetValue(int id) const;
    // Without body: -1, null, false, 0.0; ok false.
    virtual int GetLong(int id, bool* ok) const;
    virtual int GetLong(const char* path, bool* ok) const;
    virtual int GetLong(const char* path) const;
    virtual const char* GetStringPtr(int id, bool* ok) const;
    virtual const char* GetStringPtr(const char* path, bool* ok) const;
    virtual const char* GetStringPtr(const char* path) const;
    // The text-or-empty reads: GetStringPtr(path) or GetStringPtr(id, nullptr), or "" where that
    // is null; never null.
    const char* GetText(const char* path) const;
    const char* GetText(int id) const;
    virtual bool GetBool(int id, bool* ok) const;
    virtual bool GetBool(const char* path, bool* ok) const;
    virtual bool GetBool(const char* path) const;
    virtual float GetFloat(int id, bool* ok) const;
    virtual float GetFloat(const char* path, bool* ok) const;
    // The setters change an existing node only: false when the id or path names none.
    // Without body: false.
    virtual bool SetValue(const char* path, const UtilValue& value);
    virtual bool SetValue(int id, const UtilValue& value);
    virtual bool SetLong(const char* path, int value);
    virtual bool SetLong(int id, int value);
    virtual bool SetString(const char* path, const char* text);
    virtual bool SetString(int id, const char* text);
    virtual bool SetBool(const char* path, bool value);
    virtual bool SetBool(int id, bool value);
    virtual bool SetFloat(const char* path, float value);
    virtual bool SetFloat(int id, float value);
    virtual bool SetPassword(const char* path, const char* text);
    // True when the path exists and its value's text equals text.
    virtual bool CheckPassword(const char* path, const char* text) const;
    // Appends to a node of attribute type "list" a copy of "/_class/" + its attribute
    // class; false for any other node. The position is not used.
    virtual bool NewChildNode(int parentId, int position);
    // Deletes the node with its subtree (for the root only the subtree); false when the
    // id names no node.
    virtual bool DeleteNode(int id);
    // Deletes every child, last first, with DeleteNode; carried out by the handle (a body
    // answers false). True when each deletion succeeded or there was nothing to delete.
    virtual bool DeleteChildNodes(int id);
    // Swaps the children at two positions.
    virtual bool ChangeChildNode(int id, int index1, int index2);
    // Adds the node itself (it must belong to no tree) as a child at position (-1
    // appends); its new id, or -1. Without body: -1.
    virtual int AddNode(UtilValuesNode& node, int parentId, int position);
    // Sets the value at the path, creating missing nodes (ancestors with long 0); an
    // index on the last component is the insertion position among all children.
    virtual bool PutValue(const char* path, const UtilValue& value);
    // Carried out by no body: false.
    virtual bool ReservedTreeOperation(intptr_t argument1, intptr_t argument2, intptr_t argument3);
    // A reference handle to a new general tree holding a copy of the subtree of id (the
    // root's children for id 0, else the node as the new root's only child). Without
    // body: a tree handle without body.
    virtual UtilValues CopyTree(int id) const;
    // The time of the last change as the 17-digit time text; without body an empty text.
    virtual BaseString GetLastWriteTime() const;
    // A number that every change made through the tree's operations replaces by one that no tree
    // of the process has held before, so an equal revision means the same tree unchanged (a
    // write through a node handle of GetNode is not seen). 0 where changes are not counted: no
    // body, a message body.
    virtual uint64_t GetRevision() const;
    // Dumps the tree for the logger's trace level, which writes nothing.
    virtual void TraceMember(BaseLog log, BaseString name) const;

    // Body operations that the handle does not forward (it answers false): back to the
    // initial state, and a copy of the subtree of id below a destination parent.
    virtual bool ReInit();
    virtual bool CopyNode(int id, UtilValues& destination, int destinationParentId) const;

protected:
    explicit UtilValues(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using UtilValuesFactory = BaseFactory<UtilValues>;
