/*
 * Keeps a tree of named values whose nodes are reached by id or by slash-separated path, and
 * offers lookup, typed reads and writes, insertion, deletion and copying over it. m_mainMap holds
 * the node handles by id, m_byId is a quick index to the same bodies, m_order lists the ids in
 * ascending order, and m_pathMap records full paths that need no bracket. AddNode and Remove keep
 * these four and the parents' child lists in step. Path lookups walk the child lists from a start
 * node; m_pathMap serves to detect duplicates and for tracing. Changes made through the tree also
 * move its revision, and most move its last write time.
 */
#include "framework/values/UtilValuesTreeImp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "framework/base/BaseTime.h"
#include "framework/values/UtilTraceLine.h"
#include "framework/values/UtilValueConvert.h"

namespace {

// Bounds how many occupied ids AddNode steps over before it gives up with -1.
constexpr int kMaxCandidates = 10000;
// Ids up to twice the node count plus this many get a slot in the direct id index.
constexpr size_t kDenseSlack = 64;

// The typed reads touch the flag only to clear it, so a caller must set it to true beforehand. A
// null ok means the caller does not want to know.
template <class R>
R Failed(bool* ok, R result) {
    if (ok) *ok = false;
    return result;
}

// A string_view must not be built from a null pointer, so a null path is treated as an empty one,
// which resolves to the start node.
std::string_view TextOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The path before its last "/" (empty without one).
std::string_view ParentPath(std::string_view path) {
    // "/a/b" gives "/a", and both "/a" and "a" give an empty path, which stands for the root.
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Signed-byte order of texts, as BaseString orders them.
bool SignedLess(const std::string& a, const std::string& b) {
    // Bytes from 0x80 up count as negative and sort before ASCII: 0xE9 compares as -23, ahead of
    // "a" at 97.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
}

}  // namespace

// If the root gets no body, the maps stay empty and Initialise returns at once; NewInstance
// recognises this state by the missing node 0.
UtilValuesTreeImp::UtilValuesTreeImp(int /*argument*/) : UtilValues(BaseBodyTag{}) {
    UtilValuesNode root(0, 0, kHandleNewValue);
    if (UtilValuesNodeImp* node = root.Imp()) {
        // The root is entered directly under id 0, because AddNode refuses a node without an
        // existing parent.
        m_mainMap.emplace(0, Entry{std::move(root), node});
        Keep(0, node);
    }
    Initialise();
}

UtilValuesTreeImp::~UtilValuesTreeImp() = default;

// Runs at construction and again in ReInit on the same root. On the second run the type attribute
// and the order and path entries are already there and stay as they are, while the value is set to
// an empty string again.
void UtilValuesTreeImp::Initialise() {
    UtilValuesNodeImp* root = Node(0);
    if (!root) return;
    root->SetId(m_counter++);
    root->SetAttribute(BaseString("type"), UtilValue(""));
    root->ValueForWrite().SetString("");
    m_order.insert(0);
    m_pathMap.try_emplace(std::string(), 0);
    Touch();
}

// False when there is no mutex. The other methods here do not lock, so a caller sharing a tree
// between threads holds the lock around its whole sequence of calls.
bool UtilValuesTreeImp::Lock(int code) { return m_mutex.Get() && m_mutex.Get()->Lock(code); }

bool UtilValuesTreeImp::Unlock(int code) { return m_mutex.Get() && m_mutex.Get()->Unlock(code); }

UtilValues* UtilValuesTreeImp::NewInstance(int argument) {
    UtilValuesTreeImp* tree = new (std::nothrow) UtilValuesTreeImp(argument);
    // A tree without root is of no use to the other methods, so it is dropped and reported like a
    // failed allocation.
    if (tree && !tree->Node(0)) {
        delete tree;
        return nullptr;
    }
    return tree;
}

// Copies what lies below the root, under ids numbered afresh. The value and attributes of the root
// itself are not carried over.
UtilValues* UtilValuesTreeImp::CloneInstance() {
    UtilValues* copy = NewInstance(0);
    if (copy) CopyNode(0, *copy, 0);
    return copy;
}

// An empty slot does not prove that the id is absent, since Keep leaves out ids that were too
// sparse when added; the map decides in that case.
UtilValuesNodeImp* UtilValuesTreeImp::Node(int id) const {
    if (id >= 0 && static_cast<size_t>(id) < m_byId.size())
        if (UtilValuesNodeImp* node = m_byId[static_cast<size_t>(id)]) return node;
    auto it = m_mainMap.find(id);
    return it == m_mainMap.end() ? nullptr : it->second.node;
}

void UtilValuesTreeImp::Keep(int id, UtilValuesNodeImp* node) {
    if (id < 0) return;
    const size_t slot = static_cast<size_t>(id);
    if (slot >= m_byId.size()) {
        // Keeps one large id from growing the index: with 10 nodes the limit is 2 * 10 + 64 = 84,
        // so id 1000 gets no slot and is found through the map. The new node must already be in
        // m_mainMap to count here.
        if (slot >= 2 * m_mainMap.size() + kDenseSlack) return;
        m_byId.resize(slot + 1, nullptr);
    }
    m_byId[slot] = node;
}

// Must go with each erase from m_mainMap: Node reads the slot first and would otherwise return a
// pointer to a node the tree has dropped.
void UtilValuesTreeImp::Forget(int id) {
    if (id >= 0 && static_cast<size_t>(id) < m_byId.size()) m_byId[static_cast<size_t>(id)] = nullptr;
}

// Moves both the write time and the revision, whereas Changed alone moves the revision.
void UtilValuesTreeImp::Touch() {
    m_lastWrite = platform::WallClockNow();
    Changed();
}

void UtilValuesTreeImp::Changed() {
    // One count for every tree of the process, so no two trees ever show the same revision.
    static std::atomic<uint64_t> revisions{0};
    // fetch_add returns the count before the addition, so the first revision is 1. Relaxed order
    // is enough, as only distinct numbers are needed.
    m_revision = revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// For "a/b" from node 0 it finds child "a" of 0, then child "b" of that. An empty path gives
// parentId back without checking that the node exists, so "a/" means the same as "a". A missing
// step ends the walk with -1.
int UtilValuesTreeImp::Resolve(int parentId, std::string_view path) const {
    int current = parentId;
    while (!path.empty()) {
        const UtilValuesNodeImp* node = Node(current);
        size_t slash = path.find('/');
        int child = node ? node->FindChildText(path.substr(0, slash)) : -1;
        if (slash == std::string_view::npos || child == -1) return child;
        current = child;
        path.remove_prefix(slash + 1);
    }
    return current;
}

int UtilValuesTreeImp::ResolvePath(std::string_view path) const {
    // Only one leading slash is dropped, so "/a" equals "a", and both "/" and an empty path mean
    // the root.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return Resolve(0, path);
}

int UtilValuesTreeImp::GetId(int parentId, const char* relativePath) const {
    return Resolve(parentId, TextOf(relativePath));
}

int UtilValuesTreeImp::GetId(const char* path) const { return ResolvePath(TextOf(path)); }

int UtilValuesTreeImp::GetId(const BaseString& path) const {
    const char* text = path.GetStringPtr();
    return ResolvePath(text ? std::string_view(text, static_cast<size_t>(path.GetLength()))
                            : std::string_view());
}

int UtilValuesTreeImp::GetParentId(int id) const {
    const UtilValuesNodeImp* node = Node(id);
    return node ? node->GetParentId() : -1;
}

int UtilValuesTreeImp::GetChildId(int id, int index) const {
    const UtilValuesNodeImp* node = Node(id);
    return node ? node->Children().IdAt(index) : -1;
}

// After the last sibling the position lies past the end and IdAt gives -1. The root has no parent
// and so no next sibling either.
int UtilValuesTreeImp::GetNextChildId(int id) const {
    const UtilValuesNodeImp* node = Node(id);
    const UtilValuesNodeImp* parent = node ? Node(node->GetParentId()) : nullptr;
    if (!parent) return -1;
    return parent->Children().IdAt(parent->Children().IndexOf(id) + 1);
}

int UtilValuesTreeImp::GetSizeOfChildlen(int id) const {
    const UtilValuesNodeImp* node = Node(id);
    return node ? node->Children().Size() : -1;
}

// An id without node compares as long 0, matching what GetValue returns for it, so a search for 0
// also accepts a start node that lacks the path.
bool UtilValuesTreeImp::ValueEquals(int id, const UtilValue& value) const {
    if (const UtilValuesNodeImp* node = Node(id)) return node->Value().IsEqual(value);
    return value.GetType() == UtilValue::kTypeLong && value.GetLong() == 0;
}

// Walks startId and the siblings after it, without descending, and tests the node found at the
// path below each. An empty path tests the sibling itself.
int UtilValuesTreeImp::Find(int startId, const char* relativePath, const UtilValue& value) const {
    std::string_view path = TextOf(relativePath);
    for (int start = startId; start != -1; start = GetNextChildId(start))
        if (ValueEquals(path.empty() ? start : Resolve(start, path), value)) return start;
    return -1;
}

// Returns the first of startId and its later siblings below which each leaf of the pattern is
// found with an equal value. Leaf paths and values are gathered once, before the walk. A pattern
// without leaves matches the first existing start node.
int UtilValuesTreeImp::Find(int startId, const UtilValues& pattern) const {
    struct Leaf {
        std::string path;
        UtilValue value;
    };
    std::vector<Leaf> leaves;
    // Starting after id 0 leaves out the pattern's root, and the -1 at the end stops the loop.
    for (int leaf = pattern.GetNextLeafId(0); leaf > 0; leaf = pattern.GetNextLeafId(leaf)) {
        std::string path = pattern.GetFullPathName(leaf).ToStdString();
        if (!path.empty() && path.front() == '/') path.erase(0, 1);
        leaves.push_back({std::move(path), pattern.GetValue(leaf)});
    }
    for (int start = startId; start != -1; start = GetNextChildId(start)) {
        if (!Node(start)) return -1;
        bool matches = std::all_of(leaves.begin(), leaves.end(), [&](const Leaf& leaf) {
            return ValueEquals(Resolve(start, leaf.path), leaf.value);
        });
        if (matches) return start;
    }
    return -1;
}

// A present node is returned as a handle on the tree's own body, so changes through it skip the
// tree's write time, revision and path entries. An absent id gives a detached new node, whose
// changes do not reach the tree.
UtilValuesNode UtilValuesTreeImp::GetNode(int id) const {
    auto it = m_mainMap.find(id);
    return it == m_mainMap.end() ? UtilValuesNode(0, 0, kHandleNewValue)
                                 : UtilValuesNode(it->second.handle, kHandleReference);
}

BaseString UtilValuesTreeImp::GetNodeName(int id) const {
    const UtilValuesNodeImp* node = Node(id);
    return node ? BaseString(node->Name()) : BaseString(0, 0, kHandleNull);
}

// Collects names from the node upwards and joins them in reverse: a second "b" under "a" yields
// {"b[1]", "a"} and then "/a/b[1]". A chain that does not end at the root gets no leading slash,
// and an unknown id gives an empty text.
std::string UtilValuesTreeImp::FullPath(int id) const {
    if (id == 0) return std::string();
    std::vector<std::string> names;  // from the node up
    bool fromRoot = false;
    for (int current = id;;) {
        const UtilValuesNodeImp* node = Node(current);
        int parent = node ? node->GetParentId() : -1;
        const UtilValuesNodeImp* parentNode = Node(parent);
        names.push_back(parentNode ? parentNode->ChildNameText(current) : std::string());
        if (parent <= 0) {
            fromRoot = parent == 0;
            break;
        }
        current = parent;
    }
    std::string path = fromRoot ? "/" : "";
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) path += '/';
        path += *it;
    }
    return path;
}

// Walks up like FullPath but builds no text. A step counts when the stored name itself holds "["
// or when an earlier sibling has the same name. AddNode and Remove keep such paths out of
// m_pathMap, as the number in the bracket depends on the siblings.
bool UtilValuesTreeImp::PathHasBracket(int id) const {
    if (id == 0) return false;
    for (int current = id;;) {
        const UtilValuesNodeImp* node = Node(current);
        int parent = node ? node->GetParentId() : -1;
        if (const UtilValuesNodeImp* parentNode = Node(parent)) {
            int position = parentNode->Children().IndexOf(current);
            const std::string* name = parentNode->Children().NameAt(position);
            if (name && (name->find('[') != std::string::npos || parentNode->Children().RankAt(position) > 0))
                return true;
        }
        if (parent <= 0) return false;
        current = parent;
    }
}

BaseString UtilValuesTreeImp::GetFullPathName(int id) const { return BaseString(FullPath(id)); }

// Goes by ascending id, not by place in the tree. Feeding each result back in, from 0 on, visits
// the leaves other than the root once each and ends with -1.
int UtilValuesTreeImp::GetNextLeafId(int id) const {
    if (!Node(id)) return -1;
    for (auto it = m_order.upper_bound(id); it != m_order.end(); ++it)
        if (Node(*it)->Children().Size() == 0) return *it;
    return -1;
}

UtilValue UtilValuesTreeImp::GetValue(const char* path) const { return GetValue(GetId(path)); }

// Returns a copy, so changing it leaves the tree as it is; an absent id gives a new value rather
// than one without body.
UtilValue UtilValuesTreeImp::GetValue(int id) const {
    const UtilValuesNodeImp* node = Node(id);
    return node ? UtilValue(node->Value(), kHandleClone) : UtilValue(0, 0, kHandleNewValue);
}

namespace {

// A typed read by id: -1 fails, an absent id reads the long 0 of a detached node, a
// value without body fails.
template <class R, class Read>
R ReadValue(int id, const UtilValuesNodeImp* node, bool* ok, R failure, R detached, Read read) {
    if (id == -1) return Failed(ok, failure);
    if (!node) return detached;
    if (node->Value().IsNull()) return Failed(ok, failure);
    return read(node->Value());
}

}  // namespace

int UtilValuesTreeImp::GetLong(int id, bool* ok) const {
    return ReadValue(id, Node(id), ok, -1, 0, [](const UtilValue& v) { return v.GetLong(); });
}

int UtilValuesTreeImp::GetLong(const char* path, bool* ok) const { return GetLong(GetId(path), ok); }

// Without a flag a missing path reads as 0, whereas the flagged read returns -1 for it.
int UtilValuesTreeImp::GetLong(const char* path) const {
    const UtilValuesNodeImp* node = Node(GetId(path));
    return node ? node->Value().GetLong() : 0;
}

const char* UtilValuesTreeImp::GetStringPtr(int id, bool* ok) const {
    // The type is spelled out because nullptr and "0" would not deduce to one common type. The
    // pointer may refer to the node's own text, so it should not be kept across a change to that
    // node.
    return ReadValue<const char*>(id, Node(id), ok, nullptr, "0",
                                  [](const UtilValue& v) { return v.GetStringPtr(); });
}

const char* UtilValuesTreeImp::GetStringPtr(const char* path, bool* ok) const {
    return GetStringPtr(GetId(path), ok);
}

const char* UtilValuesTreeImp::GetStringPtr(const char* path) const {
    int id = GetId(path);
    if (id == -1) return nullptr;
    const UtilValuesNodeImp* node = Node(id);
    return node ? node->Value().GetStringPtr() : "0";
}

bool UtilValuesTreeImp::GetBool(int id, bool* ok) const {
    return ReadValue(id, Node(id), ok, false, false, [](const UtilValue& v) { return v.GetBool(); });
}

bool UtilValuesTreeImp::GetBool(const char* path, bool* ok) const { return GetBool(GetId(path), ok); }

bool UtilValuesTreeImp::GetBool(const char* path) const {
    const UtilValuesNodeImp* node = Node(GetId(path));
    return node && node->Value().GetBool();
}

float UtilValuesTreeImp::GetFloat(int id, bool* ok) const {
    return ReadValue(id, Node(id), ok, 0.0f, 0.0f, [](const UtilValue& v) { return v.GetFloat(); });
}

float UtilValuesTreeImp::GetFloat(const char* path, bool* ok) const { return GetFloat(GetId(path), ok); }

// The write setters go through here: the time and revision move only when the node exists, so a
// write to an unknown id leaves both unchanged.
UtilValuesNodeImp* UtilValuesTreeImp::NodeToWrite(int id) {
    UtilValuesNodeImp* node = Node(id);
    if (node) Touch();
    return node;
}

bool UtilValuesTreeImp::SetValue(const char* path, const UtilValue& value) {
    return SetValue(GetId(path), value);
}

bool UtilValuesTreeImp::SetValue(int id, const UtilValue& value) {
    UtilValuesNodeImp* node = NodeToWrite(id);
    if (node) node->AssignValue(value);
    return node != nullptr;
}

bool UtilValuesTreeImp::SetLong(const char* path, int value) { return SetLong(GetId(path), value); }

bool UtilValuesTreeImp::SetLong(int id, int value) {
    UtilValuesNodeImp* node = NodeToWrite(id);
    if (node) node->ValueForWrite().SetLong(value);
    return node != nullptr;
}

bool UtilValuesTreeImp::SetString(const char* path, const char* text) { return SetString(GetId(path), text); }

bool UtilValuesTreeImp::SetString(int id, const char* text) {
    UtilValuesNodeImp* node = NodeToWrite(id);
    if (node) node->ValueForWrite().SetString(text);
    return node != nullptr;
}

bool UtilValuesTreeImp::SetBool(const char* path, bool value) { return SetBool(GetId(path), value); }

bool UtilValuesTreeImp::SetBool(int id, bool value) {
    UtilValuesNodeImp* node = NodeToWrite(id);
    if (node) node->ValueForWrite().SetBool(value);
    return node != nullptr;
}

bool UtilValuesTreeImp::SetFloat(const char* path, float value) { return SetFloat(GetId(path), value); }

bool UtilValuesTreeImp::SetFloat(int id, float value) {
    UtilValuesNodeImp* node = NodeToWrite(id);
    if (node) node->ValueForWrite().SetFloat(value);
    return node != nullptr;
}

bool UtilValuesTreeImp::SetPassword(const char* path, const char* text) { return SetString(path, text); }

bool UtilValuesTreeImp::CheckPassword(const char* path, const char* text) const {
    // Starts as true because the read only ever clears it. A missing path, a value without body or
    // a null text then makes the comparison false.
    bool ok = true;
    const char* stored = GetStringPtr(path, &ok);
    return ok && stored && text && std::strcmp(stored, text) == 0;
}

// Works only on a parent whose "type" is "list" and which names a "class". For class "user" the
// node at "/_class/user" is copied with its subtree and appended as the parent's last child.
bool UtilValuesTreeImp::NewChildNode(int parentId, int /*position*/) {
    const UtilValuesNodeImp* parent = Node(parentId);
    if (!parent) return false;
    const char* type = parent->AttributeText(BaseString("type"));
    if (!type || std::strcmp(type, "list") != 0) return false;
    UtilValue className = parent->GetAttribute(BaseString("class"));
    if (className.IsNull()) return false;
    std::string templatePath = "/_class/";
    templatePath += TextOf(className.GetStringPtr());
    CopyNode(GetId(templatePath.c_str()), *this, parentId);
    return true;
}

// Expects the node's children to be gone already. The path goes first, since computing it needs
// the parent's child list with this node still in it. The map entry goes after the last use of
// node, because erasing it may release the body.
void UtilValuesTreeImp::Remove(int id, UtilValuesNodeImp* node) {
    if (!PathHasBracket(id)) m_pathMap.erase(FullPath(id));
    if (UtilValuesNodeImp* parent = Node(node->GetParentId())) {
        int position = parent->Children().IndexOf(id);
        if (position >= 0) parent->DelateChildId(position);
    }
    m_order.erase(id);
    m_mainMap.erase(id);
    Forget(id);
    Touch();
}

// Deletes children before their parent, using an explicit stack so that a deep tree does not
// deepen the call stack. Positions count down, for three children 2, 1, 0, so that a removal does
// not shift those still to come. With id 0 the root is emptied but kept.
bool UtilValuesTreeImp::DeleteNode(int id) {
    const UtilValuesNodeImp* top = Node(id);
    if (!top) return false;
    struct Frame {
        int id;
        int next;  // the position of the next child to delete, counting down
    };
    std::vector<Frame> stack{{id, top->Children().Size() - 1}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        UtilValuesNodeImp* node = Node(frame.id);
        if (node && frame.next >= 0) {
            // The position is lowered before push_back, which may move the stack's storage and
            // leave the frame reference dangling.
            int child = node->Children().IdAt(frame.next--);
            if (const UtilValuesNodeImp* childNode = Node(child))
                stack.push_back({child, childNode->Children().Size() - 1});
            continue;
        }
        // The id is copied out because pop_back ends the life of the frame.
        int done = frame.id;
        stack.pop_back();
        if (done != 0 && node) Remove(done, node);
    }
    return true;
}

bool UtilValuesTreeImp::DeleteChildNodes(int /*id*/) { return false; }

bool UtilValuesTreeImp::ChangeChildNode(int id, int index1, int index2) {
    Touch();
    UtilValuesNodeImp* node = Node(id);
    return node && node->ChangeChildId(index1, index2);
}

// The node must have a body and carry its name already, as the name goes into the parent's child
// list. Returns the new id, or -1 with the tree's lists as they were.
int UtilValuesTreeImp::AddNode(UtilValuesNode& node, int parentId, int position) {
    UtilValuesNodeImp* added = node.Imp();
    if (!added) return -1;
    int candidate = m_counter;
    // The counter usually rests on the id given out last, so with 5 in use the loop moves on to 6.
    // It does not wrap back to look for gaps.
    for (int inUse = 0; m_mainMap.count(candidate); candidate = ++m_counter)
        if (++inUse >= kMaxCandidates) return -1;
    added->SetId(candidate);
    UtilValuesNodeImp* parent = Node(parentId);
    // Listing the child comes before the path checks below, which read its name and rank from the
    // parent.
    if (!parent || !parent->InsertChild(candidate, position, added->Name())) return -1;
    added->SetParentId(parentId);
    // A handle is stored as a further reference to the same body, so what the caller later changes
    // through it shows in the tree. A body passed in directly supplies its handle instead.
    UtilValuesNode shared =
        node.GetKind() == kKindBody ? node.GetHandle() : UtilValuesNode(node, kHandleReference);
    m_mainMap.emplace(candidate, Entry{std::move(shared), added});
    Keep(candidate, added);
    // The end is only a hint for speed, good for ids that grow; the set stays ordered without it.
    m_order.insert(m_order.end(), candidate);
    if (!PathHasBracket(candidate)) {
        // Fails when the new node takes over a path already held: inserting "a" at position 0
        // before an existing "/a" gives it rank 0 and the same path. Appended after it, the node
        // would have rank 1 and not come this way.
        if (!m_pathMap.emplace(FullPath(candidate), candidate).second) {
            // Undoes each step taken so far. The position is looked up again because the insert
            // may have appended. The counter stays, so the next call can use this id.
            parent->DelateChildId(parent->Children().IndexOf(candidate));
            m_order.erase(candidate);
            m_mainMap.erase(candidate);
            Forget(candidate);
            return -1;
        }
        Touch();
    } else {
        Changed();
    }
    return candidate;
}

// Sets the value at the path, creating missing nodes on the way. An empty path is refused, while
// "/" resolves to the root and sets its value.
bool UtilValuesTreeImp::PutValue(const char* path, const UtilValue& value) {
    std::string_view full = TextOf(path);
    if (full.empty()) return false;
    int id = ResolvePath(full);
    if (id != -1) {
        SetValue(id, value);
        return true;
    }
    // The path and each missing ancestor, deepest first; the shallowest has a parent.
    std::vector<std::string_view> missing{full};
    // With only "/a" present, "/a/b/c" collects "/a/b/c" and "/a/b". The loop ends at the latest
    // on the empty path, which resolves to the root. The views point into the caller's text, so
    // nothing is copied.
    for (std::string_view parent = ParentPath(full); ResolvePath(parent) == -1; parent = ParentPath(parent))
        missing.push_back(parent);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        int parentId = ResolvePath(ParentPath(*it));
        if (parentId == -1) return false;
        std::string_view component = LastComponent(*it);
        std::string_view name = component;
        int position = -1;
        size_t open = component.find('[');
        if (open != std::string_view::npos) {
            name = component.substr(0, open);
            size_t close = component.find(']', open + 1);
            // The number serves as insert position among all the children, so "b[0]" puts a node
            // named "b" in front. Without a closing bracket the rest of the component is read.
            position = util_value::TextToLong(
                component.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
        }
        UtilValuesNode node(0, 0, kHandleNewValue);
        UtilValuesNodeImp* created = node.Imp();
        if (!created) return false;
        if (it == missing.rend() - 1) created->AssignValue(value);  // ancestors keep their long 0
        // AddNode copies this name into the parent's child list, so it has to be set first.
        created->SetNameText(name);
        if (AddNode(node, parentId, position) == -1) return false;
    }
    return true;
}

bool UtilValuesTreeImp::ReservedTreeOperation(intptr_t, intptr_t, intptr_t) { return false; }

// Copies the node and its subtree, or for id 0 only what lies below the root. The list of nodes is
// complete before the first one is added.
bool UtilValuesTreeImp::CopyNode(int id, UtilValues& destination, int destinationParentId) const {
    // The subtree as it stands now, in pre-order: copying into this tree itself, even
    // below the node copied, then ends.
    struct Item {
        int source;
        int parent;  // index in items; -1 for the destination parent
    };
    std::vector<Item> items;
    std::vector<Item> pending;
    // Children are pushed last to first, so the stack hands them out in sibling order. For node 1
    // with children 2 and 3, and 4 below 2, the items come out as 1, 2, 4, 3.
    auto pendChildren = [&](int source, int item) {
        if (const UtilValuesNodeImp* node = Node(source))
            for (int i = node->Children().Size() - 1; i >= 0; --i)
                pending.push_back({node->Children().IdAt(i), item});
    };
    if (id != 0) {
        items.push_back({id, -1});
        pendChildren(id, 0);
    } else {
        if (destinationParentId == -1) return false;
        pendChildren(0, -1);
    }
    while (!pending.empty()) {
        Item item = pending.back();
        pending.pop_back();
        items.push_back(item);
        pendChildren(item.source, static_cast<int>(items.size()) - 1);
    }
    // Holds the new id of each item by index. A parent stands before its children in items, so its
    // entry is filled when they need it.
    std::vector<int> created(items.size(), -1);
    for (size_t i = 0; i < items.size(); ++i) {
        int parent =
            items[i].parent < 0 ? destinationParentId : created[static_cast<size_t>(items[i].parent)];
        if (items[i].parent >= 0 && parent == -1) continue;  // its parent could not be copied
        auto entry = m_mainMap.find(items[i].source);
        // A clone is added, so the copy shares neither value nor attributes with the source. The
        // map is searched here because cloning needs the handle, not just the body.
        UtilValuesNode copy = entry == m_mainMap.end() ? UtilValuesNode(0, 0, kHandleNewValue)
                                                       : UtilValuesNode(entry->second.handle, kHandleClone);
        created[i] = destination.AddNode(copy, parent, -1);
    }
    // For a single subtree the answer depends on its top node alone; a descendant that could not
    // be added does not make it false.
    return id != 0 ? created[0] != -1 : true;
}

// With id 0 the copied children land directly below the new root, while any other node becomes
// itself a child of that root. A failure gives a handle without body.
UtilValues UtilValuesTreeImp::CopyTree(int id) const {
    UtilValues tree(0, 0, kHandleReference);
    if (!tree.IsNull() && CopyNode(id, tree, 0)) return tree;
    return UtilValues(0, 0, kHandleNull);
}

BaseString UtilValuesTreeImp::GetLastWriteTime() const {
    std::tm fields{};
    if (!platform::UtcFields(m_lastWrite.seconds, fields)) return BaseString("");
    BaseTime stamp(0, 0, kHandleNewValue);
    // std::tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
    stamp.SetTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                  fields.tm_sec, m_lastWrite.milliseconds, 0);
    return stamp.GetString(1);
}

void UtilValuesTreeImp::TraceMember(BaseLog log, BaseString name) const {
    auto trace = [&log](const std::string& line) { log.Trace(0, BaseString(line), BaseString("")); };
    const char* label = name.GetStringPtr() ? name.GetStringPtr() : "";
    trace(UtilTraceLine("UtilValues(%s) TraceMember", label));
    trace(UtilTraceLine("real object ptr=%ld ref=%d", static_cast<long>(reinterpret_cast<intptr_t>(this)),
                        GetRefCount()));
    trace(UtilTraceLine("m_mainMap size = %d", static_cast<int>(m_mainMap.size())));
    for (int id : m_order) trace(UtilTraceLine("node id=%d name=%s", id, Node(id)->Name().c_str()));
    trace(UtilTraceLine("m_pathMap size = %d", static_cast<int>(m_pathMap.size())));
    std::vector<const std::pair<const std::string, int>*> paths;
    for (const auto& entry : m_pathMap) paths.push_back(&entry);
    // Pointers to the entries are sorted, so the log has a fixed order without copying the paths.
    std::sort(paths.begin(), paths.end(), [](auto* a, auto* b) { return SignedLess(a->first, b->first); });
    for (const auto* entry : paths) {
        const UtilValuesNodeImp* node = Node(entry->second);
        trace(UtilTraceLine("path=%s id=%d", entry->first.c_str(), node ? node->GetId() : entry->second));
    }
}

// Empties the tree below the root and sets the root's value back to an empty string. The id
// counter is not set back, so nodes added later do not start again from the first ids, and
// attributes already on the root stay.
bool UtilValuesTreeImp::ReInit() {
    DeleteNode(0);
    Initialise();
    return true;
}
