/*
 * Keeps a message body as a flat table from full path to value, with child lists for the roots
 * "/param" and "/data". PutValue gives a path its id: it fills m_values, appends to m_paths and,
 * under a root, to m_params or m_data. Access by id goes through m_paths to the path and then to
 * the same map that access by path uses. m_paths points at the map's keys, so the containers must
 * be emptied together, as Clear does. Tree operations that a flat body doesn't serve are logged as
 * illegal and return a failure result.
 */
#include "framework/values/UtilValuesMessageImp.h"

#include <algorithm>
#include <new>

namespace {

// Codes of the "Illegal Method" entries.
constexpr int kGetParentIdCode = 11;
constexpr int kGetChildIdCode = 12;
constexpr int kGetNextChildIdCode = 13;
constexpr int kGetSizeOfChildlenCode = 14;
constexpr int kFindValueCode = 15;
constexpr int kFindPatternCode = 16;
constexpr int kGetNodeCode = 17;
constexpr int kNewChildNodeCode = 45;
constexpr int kDeleteNodeCode = 46;
constexpr int kChangeChildNodeCode = 47;
constexpr int kAddNodeCode = 48;
constexpr int kReservedCode = 50;
constexpr int kCopyTreeCode = 51;
constexpr int kCopyNodeCode = 52;
constexpr int kTraceMemberCode = 53;

constexpr std::string_view kParamRoot = "/param";
constexpr std::string_view kDataRoot = "/data";

// Room made at a body's first path: a packet's tree seldom holds more.
constexpr size_t kReservedPaths = 16;
constexpr size_t kReservedChildren = 8;

// A null pointer becomes an empty view, because a string_view must not be built from null.
std::string_view TextOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

std::string_view TextOf(const BaseString& text) {
    const char* bytes = text.GetStringPtr();
    return bytes ? std::string_view(bytes, static_cast<size_t>(text.GetLength())) : std::string_view();
}

// The node name of a path: the text behind its last "/" as BaseString's SubStringByDelimiter
// counts them (the first 256), the whole path without one. Read in place: a frame's header
// asks for the name of each of its parameters and attributes.
std::string_view NameOf(std::string_view path) {
    constexpr int kCountedDelimiters = 256;
    // "/param/a" moves after to 1 and then to 7, which leaves "a". A path ending in "/" leaves an
    // empty name: after then equals the size, which substr still accepts.
    size_t after = 0;
    int seen = 0;
    for (size_t at = path.find('/'); at != std::string_view::npos && seen < kCountedDelimiters;
         at = path.find('/', at + 1), ++seen)
        after = at + 1;
    return path.substr(after);
}

// ok may be null. It is set to false on a miss and left alone on success, so a caller must preset
// it to true to tell a miss from a stored value that equals the fallback.
template <class R>
R Failed(bool* ok, R result) {
    if (ok) *ok = false;
    return result;
}

// The index-th id of a list; -1 outside it.
int IdAt(const UtilArray<int>& list, int index) {
    return index >= 0 && index < list.GetSize() ? list.GetAt(index) : -1;
}

// The position of the first occurrence of id; -1 when absent.
int IndexOf(const UtilArray<int>& list, int id) {
    const std::vector<int>& ids = list.Elements();
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return static_cast<int>(i);
    return -1;
}

}  // namespace

UtilValuesMessageImp::UtilValuesMessageImp(int) : UtilValues(BaseBodyTag{}) {}

UtilValuesMessageImp::UtilValuesMessageImp(const UtilValues& source)
    : UtilValues(BaseBodyTag{}) {
    CopyFrom(source);
}

UtilValuesMessageImp::~UtilValuesMessageImp() = default;

// Puts each leaf anew in the source's order, so the copies get ids from this object's counter, not
// the source's. The source must be another object, as Clear runs before the first read.
void UtilValuesMessageImp::CopyFrom(const UtilValues& source) {
    Clear();
    // 0 asks for the first leaf; the walk ends at the first id that isn't positive.
    for (int id = source.GetNextLeafId(0); id > 0; id = source.GetNextLeafId(id)) {
        BaseString path = source.GetFullPathName(id);
        PutValue(path.GetStringPtr(), source.GetValue(id));
    }
}

// m_counter isn't reset, so an id handed out before Clear finds nothing afterwards instead of
// naming a newer entry.
void UtilValuesMessageImp::Clear() {
    m_paths.clear();
    m_values.clear();
    m_params.Elements().clear();
    m_data.Elements().clear();
}

// Logging doesn't end the call: the caller still has to return its own failure result.
void UtilValuesMessageImp::IllegalMethod(int code) const { m_log.Get().Error(code, "", "Illegal Method"); }

// False without a mutex. The reads and writes below don't take it themselves, so callers sharing a
// body have to lock around them.
bool UtilValuesMessageImp::Lock(int code) { return m_mutex.Get() && m_mutex.Get()->Lock(code); }

bool UtilValuesMessageImp::Unlock(int code) { return m_mutex.Get() && m_mutex.Get()->Unlock(code); }

// The caller owns the result and must test it: null means the object's memory could not be had.
UtilValues* UtilValuesMessageImp::NewInstance(int argument) {
    return new (std::nothrow) UtilValuesMessageImp(argument);
}

// The cast selects the constructor that refills through CopyFrom. A memberwise copy would leave
// m_paths pointing at the keys of the source's map.
UtilValues* UtilValuesMessageImp::CloneInstance() {
    return new (std::nothrow) UtilValuesMessageImp(static_cast<const UtilValues&>(*this));
}

// The path must match the stored key exactly; no "/" is added. "param/a" misses the entry that
// PutValue keeps as "/param/a".
const UtilValuesMessageImp::Entry* UtilValuesMessageImp::Lookup(std::string_view path) const {
    auto it = m_values.find(path);
    return it == m_values.end() ? nullptr : &it->second;
}

// The binary search relies on m_paths rising by id, which holds because PutValue appends with a
// growing counter. Gaps do no harm: with ids 3, 5 and 6, id 5 gives position 1, while id 4 gives
// 3, the size, meaning absent.
size_t UtilValuesMessageImp::PositionOf(int id) const {
    auto it = std::lower_bound(m_paths.begin(), m_paths.end(), id,
                               [](const PathEntry& entry, int wanted) { return entry.first < wanted; });
    return it != m_paths.end() && it->first == id ? static_cast<size_t>(it - m_paths.begin())
                                                  : m_paths.size();
}

const std::string* UtilValuesMessageImp::PathOf(int id) const {
    const size_t at = PositionOf(id);
    return at < m_paths.size() ? m_paths[at].second : nullptr;
}

const UtilValuesMessageImp::Entry* UtilValuesMessageImp::FindId(int id) const {
    const std::string* path = PathOf(id);
    return path ? Lookup(*path) : nullptr;
}

// An entry holding a null value counts as missing for the typed getters, whereas GetValue goes by
// the entry alone.
const UtilValue* UtilValuesMessageImp::Stored(const Entry* entry) const {
    return entry && !entry->value.IsNull() ? &entry->value : nullptr;
}

// The roots' paths come from constants, so they work as parents even in an empty body: kParamId
// with "a" looks up "/param/a". An unknown parent gives -1.
int UtilValuesMessageImp::GetId(int parentId, const char* name) const {
    std::string path;
    if (parentId == kParamId) {
        path = kParamRoot;
    } else if (parentId == kDataId) {
        path = kDataRoot;
    } else {
        const std::string* parent = PathOf(parentId);
        if (!parent) return -1;
        path = *parent;
    }
    path += '/';
    path += TextOf(name);
    return IdOf(path);
}

int UtilValuesMessageImp::GetId(const char* path) const { return IdOf(TextOf(path)); }

int UtilValuesMessageImp::GetId(const BaseString& path) const { return IdOf(TextOf(path)); }

// The roots have fixed ids and need no entry, so they are compared first. -1 stands for a missing
// path and also for an entry made by Store, which has no id.
int UtilValuesMessageImp::IdOf(std::string_view path) const {
    if (path == kParamRoot) return kParamId;
    if (path == kDataRoot) return kDataId;
    const Entry* entry = Lookup(path);
    return entry ? entry->id : -1;
}

int UtilValuesMessageImp::GetParentId(int) const {
    IllegalMethod(kGetParentIdCode);
    return -1;
}

// An index outside a root's list gives -1 without a log entry; any other parent id is logged.
int UtilValuesMessageImp::GetChildId(int id, int index) const {
    if (id == kParamId) return IdAt(m_params, index);
    if (id == kDataId) return IdAt(m_data, index);
    IllegalMethod(kGetChildIdCode);
    return -1;
}

// The last child gives -1 silently, while an id in neither list is also logged. Each call scans
// the lists from the start, so a walk over many children is cheaper with GetChildId.
int UtilValuesMessageImp::GetNextChildId(int id) const {
    for (const UtilArray<int>* list : {&m_params, &m_data}) {
        int index = IndexOf(*list, id);
        if (index >= 0) return IdAt(*list, index + 1);
    }
    IllegalMethod(kGetNextChildIdCode);
    return -1;
}

int UtilValuesMessageImp::GetSizeOfChildlen(int id) const {
    if (id == kParamId) return m_params.GetSize();
    if (id == kDataId) return m_data.GetSize();
    if (id != 0) IllegalMethod(kGetSizeOfChildlenCode);
    return 0;
}

int UtilValuesMessageImp::Find(int, const UtilValues&) const {
    IllegalMethod(kFindPatternCode);
    return -1;
}

int UtilValuesMessageImp::Find(int, const char*, const UtilValue&) const {
    IllegalMethod(kFindValueCode);
    return -1;
}

UtilValuesNode UtilValuesMessageImp::GetNode(int) const {
    IllegalMethod(kGetNodeCode);
    return UtilValuesNode(0, 0, kHandleNewValue);
}

BaseString UtilValuesMessageImp::GetNodeName(int id) const {
    const std::string* path = PathOf(id);
    return path ? BaseString(std::string(NameOf(*path))) : BaseString("");
}

BaseString UtilValuesMessageImp::GetFullPathName(int id) const {
    const std::string* path = PathOf(id);
    return BaseString(path ? *path : std::string());
}

// With ids 3, 5 and 6, 0 gives 3, 5 gives 6 and 6 gives -1. For an unknown id PositionOf returns
// the size, so next lies past the end and the walk stops too.
int UtilValuesMessageImp::GetNextLeafId(int id) const {
    if (id == 0) return m_paths.empty() ? -1 : m_paths.front().first;
    const size_t next = PositionOf(id) + 1;
    return next < m_paths.size() ? m_paths[next].first : -1;
}

// Null is tested before Lookup, whose string_view parameter can't take it.
UtilValue UtilValuesMessageImp::GetValue(const char* path) const {
    const Entry* entry = path ? Lookup(path) : nullptr;
    return entry ? UtilValue(entry->value, kHandleReference) : UtilValue(0, 0, kHandleNull);
}

UtilValue UtilValuesMessageImp::GetValue(int id) const {
    const Entry* entry = FindId(id);
    return entry ? UtilValue(entry->value, kHandleReference) : UtilValue(0, 0, kHandleNull);
}

int UtilValuesMessageImp::GetLong(int id, bool* ok) const {
    const UtilValue* value = Stored(FindId(id));
    return value ? value->GetLong() : Failed(ok, -1);
}

int UtilValuesMessageImp::GetLong(const char* path, bool* ok) const {
    const UtilValue* value = Stored(Lookup(TextOf(path)));
    return value ? value->GetLong() : Failed(ok, -1);
}

int UtilValuesMessageImp::GetLong(const char* path) const { return GetLong(path, nullptr); }

// A miss gives a null pointer, not an empty text, so the result needs a test before use.
const char* UtilValuesMessageImp::GetStringPtr(int id, bool* ok) const {
    const UtilValue* value = Stored(FindId(id));
    return value ? value->GetStringPtr() : Failed<const char*>(ok, nullptr);
}

const char* UtilValuesMessageImp::GetStringPtr(const char* path, bool* ok) const {
    const UtilValue* value = Stored(Lookup(TextOf(path)));
    return value ? value->GetStringPtr() : Failed<const char*>(ok, nullptr);
}

const char* UtilValuesMessageImp::GetStringPtr(const char* path) const { return GetStringPtr(path, nullptr); }

bool UtilValuesMessageImp::GetBool(int id, bool* ok) const {
    const UtilValue* value = Stored(FindId(id));
    return value ? value->GetBool() : Failed(ok, false);
}

bool UtilValuesMessageImp::GetBool(const char* path, bool* ok) const {
    const UtilValue* value = Stored(Lookup(TextOf(path)));
    return value ? value->GetBool() : Failed(ok, false);
}

bool UtilValuesMessageImp::GetBool(const char* path) const { return GetBool(path, nullptr); }

// The fallback is 0.0f here, where GetLong uses -1.
float UtilValuesMessageImp::GetFloat(int id, bool* ok) const {
    const UtilValue* value = Stored(FindId(id));
    return value ? value->GetFloat() : Failed(ok, 0.0f);
}

float UtilValuesMessageImp::GetFloat(const char* path, bool* ok) const {
    const UtilValue* value = Stored(Lookup(TextOf(path)));
    return value ? value->GetFloat() : Failed(ok, 0.0f);
}

// An existing entry keeps its id and its place in the lists. A new path gets id -1 and joins
// neither m_paths nor a child list, so it is found by path but not by id, GetNextLeafId or
// CopyFrom.
bool UtilValuesMessageImp::Store(std::string_view path, const UtilValue& value) {
    auto it = m_values.find(path);
    if (it != m_values.end())
        it->second.value.Assign(value);
    else
        m_values.emplace(std::string(path), Entry{UtilValue(value, kHandleReference), -1});
    return true;
}

// Writes existing entries only: PathOf yields a key already in m_values, so Store takes its
// assigning branch. An unknown id gives false.
bool UtilValuesMessageImp::StoreAt(int id, const UtilValue& value) {
    const std::string* path = PathOf(id);
    return path && Store(*path, value);
}

bool UtilValuesMessageImp::SetValue(const char* path, const UtilValue& value) {
    return path && Store(path, value);
}

bool UtilValuesMessageImp::SetValue(int id, const UtilValue& value) { return StoreAt(id, value); }

bool UtilValuesMessageImp::SetLong(const char* path, int value) {
    return path && Store(path, UtilValue(value));
}

bool UtilValuesMessageImp::SetLong(int id, int value) { return StoreAt(id, UtilValue(value)); }

bool UtilValuesMessageImp::SetString(const char* path, const char* text) {
    return path && Store(path, UtilValue(text));
}

bool UtilValuesMessageImp::SetString(int id, const char* text) { return StoreAt(id, UtilValue(text)); }

bool UtilValuesMessageImp::SetBool(const char* path, bool value) {
    return path && Store(path, UtilValue(value));
}

bool UtilValuesMessageImp::SetBool(int id, bool value) { return StoreAt(id, UtilValue(value)); }

bool UtilValuesMessageImp::SetFloat(const char* path, float value) {
    return path && Store(path, UtilValue(value));
}

bool UtilValuesMessageImp::SetFloat(int id, float value) { return StoreAt(id, UtilValue(value)); }

bool UtilValuesMessageImp::SetPassword(const char*, const char*) { return false; }

bool UtilValuesMessageImp::CheckPassword(const char*, const char*) const { return false; }

bool UtilValuesMessageImp::NewChildNode(int, int) {
    IllegalMethod(kNewChildNodeCode);
    return false;
}

// Id 0 stands for the whole body; single nodes can't be removed.
bool UtilValuesMessageImp::DeleteNode(int id) {
    if (id != 0) {
        IllegalMethod(kDeleteNodeCode);
        return false;
    }
    Clear();
    return true;
}

bool UtilValuesMessageImp::ChangeChildNode(int, int, int) {
    IllegalMethod(kChangeChildNodeCode);
    return false;
}

// Failure is 0 here, not -1 as in the lookups.
int UtilValuesMessageImp::AddNode(UtilValuesNode&, int, int) {
    IllegalMethod(kAddNodeCode);
    return 0;
}

bool UtilValuesMessageImp::PutValue(const char* path, const UtilValue& value) {
    if (!path || !*path) return false;
    // The counter moves before the duplicate check, so a repeated path uses up a number. From 6, a
    // new path gets 7, its repeat spends 8 and the next new path gets 9; the order of m_paths
    // still holds.
    int id = ++m_counter;
    // "param/a" and "/param/a" thus name the same entry.
    std::string key = path[0] == '/' ? std::string(path) : "/" + std::string(path);
    // A repeated path only has its value replaced. Its id stays as it was, even the -1 of an entry
    // made by Store.
    if (m_values.find(key) != m_values.end()) return Store(key, value);
    auto stored = m_values.emplace(std::move(key), Entry{UtilValue(value, kHandleReference), id}).first;
    // Taken from the map, since key has been moved from and m_paths needs an address that lasts as
    // long as the entry.
    const std::string& text = stored->first;
    if (m_paths.empty()) m_paths.reserve(kReservedPaths);
    m_paths.emplace_back(id, &text);
    // The start of the whole path decides, so "/param/a/b" is also listed directly under the
    // "/param" root. A path under neither root is still reachable by id through m_paths.
    UtilArray<int>* list = text.starts_with(kParamRoot)  ? &m_params
                           : text.starts_with(kDataRoot) ? &m_data
                                                         : nullptr;
    if (list) {
        if (list->GetSize() == 0) list->Elements().reserve(kReservedChildren);
        list->InsertAt(id, -1);
    }
    return true;
}

bool UtilValuesMessageImp::ReservedTreeOperation(intptr_t, intptr_t, intptr_t) {
    IllegalMethod(kReservedCode);
    return false;
}

UtilValues UtilValuesMessageImp::CopyTree(int) const {
    IllegalMethod(kCopyTreeCode);
    return UtilValues(0, 0, kHandleReference);
}

BaseString UtilValuesMessageImp::GetLastWriteTime() const { return BaseString(""); }

void UtilValuesMessageImp::TraceMember(BaseLog, BaseString) const { IllegalMethod(kTraceMemberCode); }

// Has the same effect as DeleteNode(0).
bool UtilValuesMessageImp::ReInit() {
    Clear();
    return true;
}

bool UtilValuesMessageImp::CopyNode(int, UtilValues&, int) const {
    IllegalMethod(kCopyNodeCode);
    return false;
}
