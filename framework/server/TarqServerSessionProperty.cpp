/*
 * Lets a remote peer read and edit the settings trees of the server's services through commands.
 * Recv takes the command word from the request, finds the matching handler in a table, lets it
 * fill a reply tree and turns its result into the reply's command. START chooses between the
 * active and the configured tree and sets the read-only flag, and later commands build on both.
 * GETALL, GETTREE and SAVE go back to the service object manager instead of using the node chosen
 * by START. The session lock guards the transport and the start of Recv, while handlers that work
 * on a tree take that tree's own lock.
 */
#include "framework/server/TarqServerSessionProperty.h"

#include <cstring>
#include <map>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/UtilValuesIO.h"

namespace {

// Each session code tags the lock request and the log lines of one entry point. START and GETTREE
// log with the Recv code because they run inside Recv.
constexpr int kRecvCode = 5;
constexpr int kExitCode = 7;
constexpr int kMessageCode = 8;
constexpr int kSetSocketCode = 9;
constexpr int kSendCode = 10;
constexpr int kTreeCode = 0;

// Holds a tree's own lock for a scope; a tree without body counts as locked (nothing to guard).
class TreeLock {
public:
    explicit TreeLock(UtilValues& tree) : m_tree(tree), m_locked(tree.IsNull() || tree.Lock(kTreeCode)) {}
    // Unlocks just what the constructor really locked. For a null tree m_locked is true although
    // Lock was not called, hence the second test.
    ~TreeLock() {
        if (m_locked && !m_tree.IsNull()) m_tree.Unlock(kTreeCode);
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    bool Locked() const { return m_locked; }

private:
    // Refers to the caller's handle, which must outlive this object and must not be pointed at
    // another tree meanwhile, or the unlock would go to the wrong one.
    UtilValues& m_tree;
    bool m_locked;
};

// Uses the words that ValueOf understands, so the type from a GET reply can be sent back in a SET.
// A type outside these four gives an empty word.
const char* TypeName(int type) {
    switch (type) {
        case UtilValue::kTypeLong:
            return "long";
        case UtilValue::kTypeString:
            return "string";
        case UtilValue::kTypeBool:
            return "bool";
        case UtilValue::kTypeFloat:
            return "float";
        default:
            return "";
    }
}

// The value SET stores: the text of "/param/value" read as the type "/param/type" names
// (string for an absent or unknown type word).
UtilValue ValueOf(const char* text, const char* type) {
    // The conversion starts from the text: "12" with type "long" is stored as the number 12, while
    // "12" with the unknown word "int" stays a string.
    const UtilValue asText(text);
    const std::string word = TextOrEmpty(type);
    if (word == "long") return UtilValue(static_cast<long>(asText.GetLong()));
    if (word == "bool") return UtilValue(asText.GetBool());
    if (word == "float") return UtilValue(asText.GetFloat());
    return asText;
}

// Fails if the entry is missing or unusable. The value is overwritten in that case too, so a
// caller must not count on the default it had set.
bool Long(const UtilValues& request, const char* path, int& value) {
    bool ok = true;
    value = request.GetLong(path, &ok);
    return ok;
}

// Hands on the pointer without copying the text, so it is meant for use while the request is at
// hand. A null pointer counts as failure even if the read itself reported none.
bool Text(const UtilValues& request, const char* path, const char*& text) {
    bool ok = true;
    text = request.GetStringPtr(path, &ok);
    return ok && text;
}

void PutLong(UtilValues& reply, const char* path, int value) {
    // UtilValue can be built from long, bool, float and text, so the cast settles which of them an
    // int becomes.
    reply.PutValue(path, UtilValue(static_cast<long>(value)));
}

}  // namespace

TarqServerSessionProperty::TarqServerSessionProperty(int argument) : TarqServerSession(BaseBodyTag{}) {
    init(argument);
}

TarqServerSessionProperty::~TarqServerSessionProperty() = default;

bool TarqServerSessionProperty::init(int) { return m_log.SetName("TarqServerSessionProperty"); }

bool TarqServerSessionProperty::ReInit(int argument) {
    init(argument);
    return true;
}

bool TarqServerSessionProperty::ThreadCall(int) { return false; }

TarqServerSession* TarqServerSessionProperty::NewInstance(int argument) {
    // Answers null when memory runs out instead of throwing, so the caller has to check the
    // result.
    return new (std::nothrow) TarqServerSessionProperty(argument);
}

// Makes a blank session rather than a copy: transport, chosen tree and flags are not carried over,
// and the peer has to send START again.
TarqServerSession* TarqServerSessionProperty::CloneInstance() {
    return new (std::nothrow) TarqServerSessionProperty(0);
}

// Lets go of the transport alone; the trees and flags from START remain. If the lock cannot be
// had, the transport is kept and the call fails.
bool TarqServerSessionProperty::Exit() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "TarqServerSessionProperty::Exit")) return false;
    m_log.Trace(kExitCode, "TarqServerSessionProperty", "Exit");
    m_transport.Release();
    return true;
}

bool TarqServerSessionProperty::Send(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSendCode, m_log, "TarqServerSessionProperty::Send")) return false;
    // Sent under the session lock, so SetSocket, Exit or a close event cannot replace or release
    // the transport in the middle of it.
    return m_transport.Send(message);
}

int TarqServerSessionProperty::Message(TarqMessage&) {
    BaseLock lock(m_mutex);
    lock.Lock(kMessageCode, m_log, "TarqServerSessionProperty::Message");
    return -1;
}

bool TarqServerSessionProperty::SetSocket(int sessionNumber, const TarqTransportSocket& transport) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "TarqServerSessionProperty::SetSocket")) return false;
    // Number and transport change together under the lock. This also serves a peer that comes back
    // on a new connection: the tree and flags from START stay in force.
    m_sessionNum = sessionNumber;
    m_transport.Set(transport);
    return true;
}

TarqServerSessionProperty::Handler TarqServerSessionProperty::HandlerOf(const std::string& command) {
    // Built once, on the first call. The lookup wants the exact word in capitals, so "get" finds
    // nothing and Recv answers with an error.
    static const std::map<std::string, Handler> handlers = {
        {"START", &TarqServerSessionProperty::Start},     {"STOP", &TarqServerSessionProperty::Stop},
        {"GET", &TarqServerSessionProperty::Get},         {"SET", &TarqServerSessionProperty::Set},
        {"FIND", &TarqServerSessionProperty::Find},       {"ADD", &TarqServerSessionProperty::Add},
        {"DELETE", &TarqServerSessionProperty::Delete},   {"CHANGE", &TarqServerSessionProperty::Change},
        {"SAVE", &TarqServerSessionProperty::Save},       {"GETALL", &TarqServerSessionProperty::GetAll},
        {"GETTREE", &TarqServerSessionProperty::GetTree},
    };
    const auto found = handlers.find(command);
    return found == handlers.end() ? nullptr : found->second;
}

int TarqServerSessionProperty::Recv(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRecvCode, m_log, "TarqServerSessionProperty::Recv")) return TarqMessage::RET_ERROR;
    // Events come from the transport and not from the peer, so they get no reply. A close drops
    // the transport but leaves the rest of the session for a later reconnect.
    if (message.GetType() == TarqMessage::TYPE_EVENT) {
        if (message.GetCode() == TarqTransportSocket::EVENT_CLOSED) {
            m_log.Trace(kRecvCode, "TarqServerSessionProperty", "delete socket");
            m_transport.Release();
        }
        return TarqMessage::RET_NO_REPLY;
    }
    // Keeps a handle on the incoming values, because the message's values are replaced by the
    // reply before the handler reads its parameters.
    UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    // The handler runs without the session lock, so Send, SetSocket and close events need not wait
    // for a long command. The trees are covered by TreeLock instead.
    lock.Unlock();
    const Handler handler = HandlerOf(command);
    // Leaves before the reply is set, so for an unknown command the message still carries the
    // request's values.
    if (!handler) return TarqMessage::RET_ERROR;
    ThreadTraceScope scope(m_log, "TarqServerSessionProperty::Recv(%s)", command.c_str());
    UtilValues reply(0, 1, kHandleReference);
    reply.PutValue("/interface", UtilValue("property"));
    message.SetValues(reply);
    const bool ok = (this->*handler)(request, reply, message);
    // Set after the handler because the word depends on its result. A failed command still sends
    // whatever the handler had already put into the reply.
    reply.PutValue("/command", UtilValue(ReplyCommand(ok, command).c_str()));
    return ok ? TarqMessage::RET_OK : TarqMessage::RET_ERROR;
}

bool TarqServerSessionProperty::Start(const UtilValues& request, UtilValues&, TarqMessage&) {
    bool found = true;
    const bool active = request.GetBool("/param/active", &found);
    // A missing parameter counts as false, so a START without any opens the configured tree for
    // writing.
    m_active = found && active;
    found = true;
    const bool readOnly = request.GetBool("/param/readOnly", &found);
    m_readOnly = found && readOnly;
    m_log.Debug(kRecvCode, "TarqServerSessionProperty::Start", "m_active:", m_active ? 1 : 0);
    const char* node = request.GetStringPtr("/param/node");
    std::string name;
    // Cuts an index off the node name: "svc[2]" becomes "svc". Without a bracket find gives npos,
    // and substr keeps the whole name.
    if (node) name = std::string(node).substr(0, std::string(node).find('['));
    // Points into name, which therefore has to live until the calls below are done. Without a
    // node, null is passed on.
    const char* serviceName = node ? name.c_str() : nullptr;
    TarqServiceObjectCommon common = TarqServiceObjectManager().GetServiceObjectCommon();
    // Fills the handle of the chosen kind; the other one keeps what an earlier START put there.
    if (m_active) {
        m_activeProperty.Assign(common.GetActivePropertyInstance(serviceName));
        m_log.Debug(kRecvCode, "TarqServerSessionProperty::Start", "m_activeProperty");
    } else {
        m_property.Assign(common.GetConfig(serviceName));
        m_log.Debug(kRecvCode, "TarqServerSessionProperty::Start", "m_property");
    }
    return !Tree().IsNull();
}

// Changes nothing: the chosen tree and both flags stay valid, and commands after STOP still work
// on them.
bool TarqServerSessionProperty::Stop(const UtilValues&, UtilValues&, TarqMessage&) { return true; }

bool TarqServerSessionProperty::Get(const UtilValues& request, UtilValues& reply, TarqMessage&) {
    const char* name = nullptr;
    if (!Text(request, "/param/name", name)) return false;
    UtilValues& tree = Tree();
    // Held until the reply is filled, so the answer is taken from one state of the tree.
    TreeLock lock(tree);
    return lock.Locked() && GetByName(name, request, tree, reply);
}

bool TarqServerSessionProperty::GetByName(const std::string& name, const UtilValues& request,
                                          UtilValues& tree, UtilValues& reply) {
    // Each branch first reads the parameters it needs and fails if one is missing. What the tree
    // answers is passed on unchecked, so a GET for a node that does not exist can still succeed
    // and carry the tree's own "not found" result.
    int id = -1;
    int index = -1;
    const char* path = nullptr;
    if (name == "id") {
        // A path takes precedence; the parent id with a relative path is read when no path was
        // sent.
        if (Text(request, "/param/path", path)) {
            PutLong(reply, "/param/id", tree.GetId(path));
            return true;
        }
        const char* relative = nullptr;
        if (!Long(request, "/param/pid", id) || !Text(request, "/param/rpath", relative)) return false;
        PutLong(reply, "/param/id", tree.GetId(id, relative));
        return true;
    }
    if (name == "parentId") {
        if (!Long(request, "/param/cid", id)) return false;
        PutLong(reply, "/param/parentId", tree.GetParentId(id));
        return true;
    }
    if (name == "childId") {
        if (!Long(request, "/param/pid", id) || !Long(request, "/param/index", index)) return false;
        PutLong(reply, "/param/childId", tree.GetChildId(id, index));
        return true;
    }
    if (name == "nextChildId") {
        if (!Long(request, "/param/bid", id)) return false;
        PutLong(reply, "/param/nextChildId", tree.GetNextChildId(id));
        return true;
    }
    // This spelling is part of the protocol: a peer has to send exactly this word, so correcting
    // it here would break existing clients.
    if (name == "sizeOfChildlen") {
        if (!Long(request, "/param/id", id)) return false;
        PutLong(reply, "/param/size", tree.GetSizeOfChildlen(id));
        return true;
    }
    if (name == "nodeName") {
        if (!Long(request, "/param/id", id)) return false;
        reply.PutValue("/param/nodeName", UtilValue(tree.GetNodeName(id)));
        return true;
    }
    if (name == "fullPathName") {
        if (!Long(request, "/param/id", id)) return false;
        reply.PutValue("/param/fullPathName", UtilValue(tree.GetFullPathName(id)));
        return true;
    }
    if (name == "value") {
        const bool byPath = Text(request, "/param/path", path);
        if (!byPath && !Long(request, "/param/id", id)) return false;
        const UtilValue value = byPath ? tree.GetValue(path) : tree.GetValue(id);
        const int type = value.GetType();
        // A node without a value is no error: the reply then holds an empty text and an empty type
        // word, which sets it apart from a stored empty string of type "string".
        reply.PutValue("/param/value", type > UtilValue::kTypeNone ? value : UtilValue(""));
        reply.PutValue("/param/type", UtilValue(TypeName(type)));
        return true;
    }
    if (name == "lastTime") {
        reply.PutValue("/param/lastTime", UtilValue(tree.GetLastWriteTime()));
        return true;
    }
    return false;
}

bool TarqServerSessionProperty::Set(const UtilValues& request, UtilValues&, TarqMessage&) {
    const char* text = nullptr;
    if (m_readOnly || !Text(request, "/param/value", text)) return false;
    // A value the settings file cannot carry would make every later SAVE and GETALL fail, or the
    // saved file unreadable at the next start.
    if (!UtilValuesIO().CanCarry(text)) return false;
    const UtilValue value = ValueOf(text, request.GetStringPtr("/param/type"));
    UtilValues& tree = Tree();
    TreeLock lock(tree);
    if (!lock.Locked()) return false;
    const char* path = nullptr;
    int id = -1;
    // With a path present its result is final; a failed write is not tried again with the id.
    if (Text(request, "/param/path", path)) return tree.SetValue(path, value);
    return Long(request, "/param/id", id) && tree.SetValue(id, value);
}

bool TarqServerSessionProperty::Find(const UtilValues& request, UtilValues& reply, TarqMessage&) {
    int start = -1;
    const char* relative = nullptr;
    if (!Long(request, "/param/sid", start) || !Text(request, "/param/rpath", relative)) return false;
    // Takes the value with the type it has in the request. Unlike SET, there is no type word to
    // convert it by.
    const UtilValue value = request.GetValue("/param/value");
    if (value.GetType() <= UtilValue::kTypeNone) return false;
    UtilValues& tree = Tree();
    TreeLock lock(tree);
    if (!lock.Locked()) return false;
    PutLong(reply, "/param/id", tree.Find(start, relative, value));
    return true;
}

bool TarqServerSessionProperty::Add(const UtilValues& request, UtilValues&, TarqMessage&) {
    int id = -1;
    int index = -1;
    // The read-only flag and the parameters are checked before the tree is locked, so a refused
    // request does not touch it. DELETE and CHANGE follow the same order.
    if (m_readOnly || !Long(request, "/param/id", id) || !Long(request, "/param/index", index)) return false;
    UtilValues& tree = Tree();
    TreeLock lock(tree);
    return lock.Locked() && tree.NewChildNode(id, index);
}

bool TarqServerSessionProperty::Delete(const UtilValues& request, UtilValues&, TarqMessage&) {
    int id = -1;
    if (m_readOnly || !Long(request, "/param/id", id)) return false;
    UtilValues& tree = Tree();
    TreeLock lock(tree);
    return lock.Locked() && tree.DeleteNode(id);
}

bool TarqServerSessionProperty::Change(const UtilValues& request, UtilValues&, TarqMessage&) {
    int id = -1;
    int first = -1;
    int second = -1;
    if (m_readOnly || !Long(request, "/param/id", id) || !Long(request, "/param/index1", first) ||
        !Long(request, "/param/index2", second))
        return false;
    UtilValues& tree = Tree();
    TreeLock lock(tree);
    return lock.Locked() && tree.ChangeChildNode(id, first, second);
}

bool TarqServerSessionProperty::Save(const UtilValues&, UtilValues&, TarqMessage&) {
    // Also refused after a START with active set: saving belongs to the configured settings.
    if (m_readOnly || m_active) return false;
    TarqServiceObjectCommon common = TarqServiceObjectManager().GetServiceObjectCommon();
    return !common.IsNull() && common.SaveProperty(nullptr);
}

bool TarqServerSessionProperty::PutText(UtilValues& tree, UtilValues& reply, TarqMessage& message) {
    UtilValuesIO io;
    // Tries a smaller block first, so an ordinary tree does not tie up the largest one. Any failed
    // export leads to the second try, and after that the command fails.
    for (const int size : {kTextBlockBytes, BaseMemoryBlock::kLargestClass}) {
        BaseMemoryBlock block(size, 0, kHandleReference);
        if (block.GetTop() == nullptr) return false;
        bool written = false;
        {
            // Locked anew for each try and released before the reply is filled. The tree may
            // change between the two tries, but each text is written from a single state.
            TreeLock lock(tree);
            written = lock.Locked() && io.ExportMemory(tree, block, true);
        }
        if (written) {
            message.SetData(block);
            PutLong(reply, "/data/length", block.GetSize());
            return true;
        }
    }
    return false;
}

bool TarqServerSessionProperty::GetAll(const UtilValues&, UtilValues& reply, TarqMessage& message) {
    TarqServiceObjectManager manager;
    // Takes the complete tree whatever node START named; of START's choices, just the active flag
    // counts here.
    UtilValues tree = m_active ? manager.GetActiveConfig() : manager.GetConfig();
    return PutText(tree, reply, message);
}

bool TarqServerSessionProperty::GetTree(const UtilValues& request, UtilValues& reply, TarqMessage& message) {
    int id = -1;
    if (!Long(request, "/param/id", id)) return false;
    TarqServiceObjectCommon common = TarqServiceObjectManager().GetServiceObjectCommon();
    // The id is looked up in the tree fetched here without a service name, not in the one START
    // chose, so ids from a session opened on a single node may not fit.
    UtilValues whole = m_active ? common.GetActivePropertyInstance(nullptr) : common.GetConfig(nullptr);
    m_log.Debug(kRecvCode, "TarqServerSessionProperty::GetTree", "active property");
    m_log.Debug(kRecvCode, "TarqServerSessionProperty::GetTree", "m_active:", m_active ? 1 : 0);
    UtilValues subtree(0, 0, kHandleNull);
    {
        TreeLock lock(whole);
        // The null test is needed because TreeLock reports a tree without a body as locked.
        if (!lock.Locked() || whole.IsNull()) return false;
        // Copied under the lock, which ends with this block. Writing the text, perhaps twice, then
        // works on the copy and does not hold up other users of the whole tree.
        subtree.Assign(whole.CopyTree(id));
    }
    return PutText(subtree, reply, message);
}
