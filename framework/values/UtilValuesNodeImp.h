#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/BaseLog.h"
#include "framework/values/UtilValuesChildList.h"
#include "framework/values/UtilValuesNode.h"

// The node body. Its logger receives the refusals of AddChildId and DelateChildId at
// ERROR (code 0); it is made on the first refusal, so a node that never refuses costs no
// logger. Child lookups by name and by position are those of UtilValuesChildList.
class UtilValuesNodeImp final : public UtilValuesNode {
public:
    // The initial state: id -1, empty name, value long 0, parent -1, nothing else.
    explicit UtilValuesNodeImp(int argument);

    UtilValuesNode* NewInstance(int argument) override;
    // Name, value and every attribute copied; id -1, parent -1, no children, cursor 0.
    UtilValuesNode* CloneInstance() override;
    // Back to the initial state; true.
    bool InitInstance() override;

    // Copies the other node's name and value only.
    UtilValuesNode& operator=(const UtilValuesNode& h) override;

    bool SetId(int id) override;
    int GetId() const override;
    bool SetName(const BaseString& name) override;
    BaseString GetName() const override;
    bool SetValue(const UtilValue& value) override;
    UtilValue GetValue() const override;
    bool SetParentId(int id) override;
    int GetParentId() const override;
    bool AddChildId(int childId, int position, const char* name) override;
    bool DelateChildId(int position) override;
    int FindChild(const BaseString& name) const override;
    int GetChildId(int position) const override;
    BaseString GetChildName(int childId) const override;
    int GetChildIndex(int childId) const override;
    int GetSizeOfChildlen() const override;
    bool ChangeChildId(int position1, int position2) override;
    bool SetAttribute(const BaseString& name, const UtilValue& value) override;
    bool RemoveAttribute(const BaseString& name) override;
    UtilValue GetAttribute(const BaseString& name) const override;
    bool SetNumber(int number) override;
    int GetNumber() const override;

    // The tree's own access, without making handles or strings.
    const std::string& Name() const { return m_name; }
    void SetNameText(std::string_view name) { m_name = name; }
    const UtilValue& Value() const { return m_value; }
    // Makes the value a copy of the given one (no body when it has none).
    void AssignValue(const UtilValue& value);
    // The value, to be set in place; a long 0 is made first when it has no body.
    UtilValue& ValueForWrite();
    const UtilValuesChildList& Children() const { return m_children; }
    // AddChildId with a name that may hold any bytes.
    bool InsertChild(int childId, int position, std::string_view name);
    int FindChildText(std::string_view name) const;
    // The child's name with "[k]" as GetChildName gives it; empty for an id not a child.
    std::string ChildNameText(int childId) const;
    // The attribute's text form, or null when absent or without body.
    const char* AttributeText(const BaseString& name) const;

private:
    UtilValuesNodeImp* Imp() override { return this; }

    void LogError(const char* operation, const char* text);

    std::optional<BaseLog> m_log;
    int m_id = -1;
    std::string m_name;
    UtilValue m_value;
    int m_parentId = -1;
    UtilValuesChildList m_children;
    std::map<BaseString, UtilValue, BaseStringOrder> m_attributes;
    int m_number = 0;
};
