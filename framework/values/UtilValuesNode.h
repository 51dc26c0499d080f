#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"
#include "framework/values/UtilValue.h"

class UtilValuesNodeImp;

// One node of a general value tree: its id, name, typed value, parent id, ordered child
// ids and names, named attributes and a merge cursor. A value handle over a
// UtilValuesNodeImp body (UtilValuesNodeFactory, index 0). The tree does all structural
// work through these operations; the name and child lists of a node that belongs to a
// tree are changed only through the tree. A node takes no lock.
//
// Without body: setters false, ids -1, GetName an empty text, GetValue and GetAttribute a
// string value with empty text, GetChildName a string without body.
class UtilValuesNode : public BaseHandle<UtilValuesNode> {
public:
    using Family = BaseHandle<UtilValuesNode>;
    TARQ_HANDLE_CONSTRUCTORS(UtilValuesNode, Family)

    // Value-family assignment: a clone of the other's node. On a body: name and value only.
    virtual UtilValuesNode& operator=(const UtilValuesNode& h) {
        CopyAssign(h);
        return *this;
    }

    virtual bool SetId(int id);
    virtual int GetId() const;
    virtual bool SetName(const BaseString& name);
    virtual BaseString GetName() const;
    // The node keeps a copy; later changes to value do not reach it.
    virtual bool SetValue(const UtilValue& value);
    // A deep copy of the node's value.
    virtual UtilValue GetValue() const;
    virtual bool SetParentId(int id);
    virtual int GetParentId() const;
    // Inserts before position when 0 <= position < children, else appends. Logs and
    // answers false for a child id below 0, a position below -1 or a null name.
    virtual bool AddChildId(int childId, int position, const char* name);
    // Removes the child at position (-1: the last); logs and answers false outside.
    virtual bool DelateChildId(int position);
    // The child named so, or the (n+1)-th of that name for "name[n]"; -1 when absent.
    // "[x]" reads as [0]; a "[" without a later "]", or the index -1, is a plain name.
    virtual int FindChild(const BaseString& name) const;
    virtual int GetChildId(int position) const;
    // The child's name, followed by "[k]" when k > 0 earlier siblings bear it; an empty
    // text for an id that is not a child.
    virtual BaseString GetChildName(int childId) const;
    virtual int GetChildIndex(int childId) const;
    virtual int GetSizeOfChildlen() const;
    // Swaps two children; false unless both positions are in range.
    virtual bool ChangeChildId(int position1, int position2);
    // Keeps an attribute already present (false); otherwise stores a handle that shares
    // the value's body.
    virtual bool SetAttribute(const BaseString& name, const UtilValue& value);
    virtual bool RemoveAttribute(const BaseString& name);
    // A handle sharing the stored attribute; a value without body when absent.
    virtual UtilValue GetAttribute(const BaseString& name) const;
    // The merge cursor of the values-file reader.
    virtual bool SetNumber(int number);
    virtual int GetNumber() const;

protected:
    explicit UtilValuesNode(BaseBodyTag) : Family(BaseBodyTag{}) {}

private:
    friend class UtilValuesTreeImp;

    // The body as its one class, for the tree's own work.
    virtual UtilValuesNodeImp* Imp() { return GetBody() ? GetBody()->Imp() : nullptr; }
};

using UtilValuesNodeFactory = BaseFactory<UtilValuesNode>;
