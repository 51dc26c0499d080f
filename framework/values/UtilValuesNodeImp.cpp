/*
 * Holds the state of one tree node and carries out the operations that its handle forwards. Ids,
 * parent id and cursor are stored as given, since the tree keeps them consistent, whereas changes
 * to the child list are range-checked and a refused one leaves the list as it was. The node's
 * value is private to it and is copied on the way in and out, while an attribute shares its body
 * with the value that was passed in. The operations taking names as BaseString or char pointer
 * lead to text versions that the tree calls directly.
 */
#include "framework/values/UtilValuesNodeImp.h"

#include <new>

#include "framework/values/UtilValueConvert.h"
#include "framework/values/UtilValueImp.h"

UtilValuesNodeImp::UtilValuesNodeImp(int /*argument*/)
    : UtilValuesNode(BaseBodyTag{}), m_value(0, 0, kHandleNewValue) {}

UtilValuesNode* UtilValuesNodeImp::NewInstance(int argument) {
    return new (std::nothrow) UtilValuesNodeImp(argument);
}

// A clone has no place in a tree yet, so id, parent, children and cursor keep their constructor
// values; the tree's AddNode gives it an id and a parent later.
UtilValuesNode* UtilValuesNodeImp::CloneInstance() {
    UtilValuesNodeImp* clone = new (std::nothrow) UtilValuesNodeImp(0);
    if (!clone) return nullptr;
    clone->m_name = m_name;
    clone->AssignValue(m_value);
    // The stored handles share their bodies with callers' values, so each attribute is cloned; a
    // reference would let a later change to the original show in the clone.
    for (const auto& [name, value] : m_attributes)
        clone->m_attributes.emplace(name, UtilValue(value, kHandleClone));
    return clone;
}

bool UtilValuesNodeImp::InitInstance() {
    m_id = -1;
    m_name.clear();
    AssignValue(UtilValue(0, 0, kHandleNewValue));
    m_parentId = -1;
    m_children.Clear();
    m_attributes.clear();
    m_number = 0;
    return true;
}

UtilValuesNode& UtilValuesNodeImp::operator=(const UtilValuesNode& h) {
    // Assigning a node to itself has nothing to copy and returns at once.
    if (&h == this) return *this;
    m_name = h.GetName().ToStdString();
    AssignValue(h.GetValue());
    return *this;
}

void UtilValuesNodeImp::LogError(const char* operation, const char* text) {
    if (!m_log) m_log.emplace(0, 0, kHandleNewValue);
    m_log->Error(0, BaseString(operation), BaseString(text));
}

bool UtilValuesNodeImp::SetId(int id) {
    m_id = id;
    return true;
}

int UtilValuesNodeImp::GetId() const { return m_id; }

bool UtilValuesNodeImp::SetName(const BaseString& name) {
    m_name = name.ToStdString();
    return true;
}

BaseString UtilValuesNodeImp::GetName() const { return BaseString(m_name); }

// With a body on both sides the content is copied into the existing one. When either side lacks a
// body, SetValue on the handle takes over, which is also how a value without body gets stored.
void UtilValuesNodeImp::AssignValue(const UtilValue& value) {
    const UtilValueImp* source = value.Imp();
    UtilValueImp* target = m_value.Imp();
    if (source && target)
        target->CopyFrom(*source);  // a copy in place: nothing else shares the node's value
    else
        m_value.SetValue(value);
}

// Needed because AssignValue may have left m_value without body, and the tree's typed setters
// write straight through the reference returned here.
UtilValue& UtilValuesNodeImp::ValueForWrite() {
    if (m_value.IsNull()) m_value = UtilValue(0, 0, kHandleNewValue);
    return m_value;
}

bool UtilValuesNodeImp::SetValue(const UtilValue& value) {
    AssignValue(value);
    return true;
}

UtilValue UtilValuesNodeImp::GetValue() const { return UtilValue(m_value, kHandleClone); }

bool UtilValuesNodeImp::SetParentId(int id) {
    m_parentId = id;
    return true;
}

int UtilValuesNodeImp::GetParentId() const { return m_parentId; }

bool UtilValuesNodeImp::InsertChild(int childId, int position, std::string_view name) {
    if (childId < 0) {
        LogError("AddChildId", "id error");
        return false;
    }
    // Only positions below -1 are refused: -1 and positions past the end append, so position 7 in
    // a list of one child adds a second.
    if (position < -1) {
        LogError("AddChildId", "position error");
        return false;
    }
    m_children.Insert(position, childId, name);
    return true;
}

bool UtilValuesNodeImp::AddChildId(int childId, int position, const char* name) {
    // A null name is reported only when id and position would pass, so one bad call logs one
    // refusal. In the other cases InsertChild refuses before it uses the empty name.
    if (!name && childId >= 0 && position >= -1) {
        LogError("AddChildId", "name error");
        return false;
    }
    return InsertChild(childId, position, name ? std::string_view(name) : std::string_view());
}

bool UtilValuesNodeImp::DelateChildId(int position) {
    if (position < -1) {
        LogError("DelateChildId", "position error");
        return false;
    }
    // On an empty list -1 turns into 0 - 1 = -1 again, which the range test below then refuses.
    if (position == -1) position = m_children.Size() - 1;
    if (position < 0 || position >= m_children.Size()) {
        LogError("DelateChildId", "m_childrenName.RemoveAt error");
        return false;
    }
    m_children.RemoveAt(position);
    return true;
}

// For "a[1]" the number is 1 and the search is for the second child named "a". For "a[-1]" or
// "a[1" the whole text is looked up as a name. A search that finds nothing passes through IdAt and
// comes out as -1.
int UtilValuesNodeImp::FindChildText(std::string_view name) const {
    size_t open = name.find('[');
    if (open != std::string_view::npos) {
        size_t close = name.find(']', open + 1);
        if (close != std::string_view::npos) {
            int n = util_value::TextToLong(name.substr(open + 1, close - open - 1));
            if (n != -1) return m_children.IdAt(m_children.FindNth(name.substr(0, open), n));
        }
    }
    return m_children.IdAt(m_children.FindNth(name, 0));
}

int UtilValuesNodeImp::FindChild(const BaseString& name) const {
    const char* text = name.GetStringPtr();
    if (!text) return -1;
    // The length is passed along, so a zero byte inside the text does not cut the name short.
    return FindChildText(std::string_view(text, static_cast<size_t>(name.GetLength())));
}

int UtilValuesNodeImp::GetChildId(int position) const { return m_children.IdAt(position); }

// The inverse of FindChildText for plain names: with children a, b, a the third has rank 1 and
// gives "a[1]", while the first has rank 0 and gives "a".
std::string UtilValuesNodeImp::ChildNameText(int childId) const {
    int position = m_children.IndexOf(childId);
    const std::string* name = m_children.NameAt(position);
    if (!name) return std::string();
    int rank = m_children.RankAt(position);
    if (rank == 0) return *name;
    return *name + "[" + std::to_string(rank) + "]";
}

BaseString UtilValuesNodeImp::GetChildName(int childId) const { return BaseString(ChildNameText(childId)); }

int UtilValuesNodeImp::GetChildIndex(int childId) const { return m_children.IndexOf(childId); }

int UtilValuesNodeImp::GetSizeOfChildlen() const { return m_children.Size(); }

bool UtilValuesNodeImp::ChangeChildId(int position1, int position2) {
    int size = m_children.Size();
    if (position1 < 0 || position1 >= size || position2 < 0 || position2 >= size) return false;
    m_children.Swap(position1, position2);
    return true;
}

bool UtilValuesNodeImp::SetAttribute(const BaseString& name, const UtilValue& value) {
    // emplace leaves an existing entry alone, so replacing an attribute takes a RemoveAttribute
    // first.
    return m_attributes.emplace(name, UtilValue(value, kHandleReference)).second;
}

// True also when no such attribute exists, so the result does not tell whether one was removed.
bool UtilValuesNodeImp::RemoveAttribute(const BaseString& name) {
    m_attributes.erase(name);
    return true;
}

UtilValue UtilValuesNodeImp::GetAttribute(const BaseString& name) const {
    auto it = m_attributes.find(name);
    // The handle returned for a present attribute shares the stored body, so a write through it
    // changes the node's attribute.
    return it == m_attributes.end() ? UtilValue(0, 0, kHandleNull) : UtilValue(it->second, kHandleReference);
}

const char* UtilValuesNodeImp::AttributeText(const BaseString& name) const {
    auto it = m_attributes.find(name);
    return it == m_attributes.end() ? nullptr : it->second.GetStringPtr();
}

bool UtilValuesNodeImp::SetNumber(int number) {
    m_number = number;
    return true;
}

int UtilValuesNodeImp::GetNumber() const { return m_number; }
