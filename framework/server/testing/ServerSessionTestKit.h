#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/server/TarqServerSessionCommon.h"
#include "framework/server/TarqServerSessionControl.h"
#include "framework/server/TarqServerSessionProperty.h"
#include "framework/server/TarqServerSessionService.h"
#include "framework/server/TarqServerSessionStream.h"
#include "framework/server/TarqServiceObjectCommonImp.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/UtilValuesCipherImp.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/UtilValuesIOXML.h"
#include "framework/values/testing/TarqMessageTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

// Stand-ins and tables for tests of the server sessions: a transport that records what the
// sessions send it, a service object that records what reaches it and answers "OK." + the
// command, a service-object manager that serves registered objects, and a stream session on a
// clock the test sets.
namespace session_kit {

// The command word of a message ("" when it has none).
inline std::string Command(const TarqMessage& message) {
    const char* text = message.GetValues().GetStringPtr("/command");
    return text ? text : "";
}

// A transport body that keeps every message given to Send (shared) and every Message call.
class RecordingTransport : public TarqTransportSocketBody {
public:
    explicit RecordingTransport(int) {}
    TarqTransportSocket* NewInstance(int argument) override { return new RecordingTransport(argument); }
    bool ReInit(int) override { return true; }
    bool SetSocket(platform::Socket) override { return false; }

    bool Send(TarqMessage& message) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sent.emplace_back(message, kHandleReference);
        return m_sendResults.empty() ? true : Next();
    }
    int Message(TarqMessage& message, int) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.emplace_back(message.GetType(), message.GetCode());
        return 2;
    }

    // The next Send answers come from this list (then true again).
    void AnswerSends(std::vector<bool> results) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sendResults = std::move(results);
    }
    std::vector<TarqMessage> Sent() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }
    void ClearSent() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sent.clear();
    }
    // (type, code) of every Message call.
    std::vector<std::pair<int, int>> Events() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }

    static RecordingTransport& Of(const TarqTransportSocket& handle) {
        return *dynamic_cast<RecordingTransport*>(TarqTransportSocketBody::Of(handle));
    }

private:
    bool Next() {
        const bool result = m_sendResults.front();
        m_sendResults.erase(m_sendResults.begin());
        return result;
    }

    std::mutex m_mutex;
    std::vector<TarqMessage> m_sent;
    std::vector<bool> m_sendResults;
    std::vector<std::pair<int, int>> m_events;
};

// A service object that records its calls as texts ("AddSession(391,stream.video.jpeg)",
// "AddSession(391,kind 4)", "DeleteSession(391)", "Recv(START)", "Message(STOP)"), keeps the
// sessions bound to it and answers every request with "OK." + the command (1).
class TestServiceObject : public TarqServiceObject {
public:
    using TarqServiceObject::AddSession;

    explicit TestServiceObject(int) : TarqServiceObject(BaseBodyTag{}) {}
    TarqServiceObject* NewInstance(int argument) override {
        auto* made = new TestServiceObject(argument);
        LastMade() = made;
        return made;
    }

    int Recv(TarqMessage& message, int) override {
        const std::string command = Command(message);
        Record("Recv(" + command + ")");
        message.GetValues().PutValue("/command", UtilValue(("OK." + command).c_str()));
        return TarqMessage::RET_OK;
    }
    int Message(TarqMessage& message, int) override {
        Record("Message(" + Command(message) + ")");
        std::function<void()> watcher;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            watcher = m_messageWatcher;
        }
        if (watcher) watcher();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notices.emplace_back(message, kHandleReference);
        return 1;
    }
    // Called on the caller's thread as each message arrives, before it is kept.
    void WatchMessages(std::function<void()> watcher) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_messageWatcher = std::move(watcher);
    }
    bool AddSession(int number, const TarqServerSession& session, const char* interfaceName) override {
        Record("AddSession(" + std::to_string(number) + "," + (interfaceName ? interfaceName : "") + ")");
        if (!m_acceptByName) return false;
        Keep(number, session);
        return true;
    }
    bool AddSession(int number, const TarqServerSession& session, int kind) override {
        Record("AddSession(" + std::to_string(number) + ",kind " + std::to_string(kind) + ")");
        if (!m_acceptByKind) return false;
        Keep(number, session);
        return true;
    }
    bool DeleteSession(int number) override {
        Record("DeleteSession(" + std::to_string(number) + ")");
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sessions.erase(number) == 1;
    }

    // Hands the message to every bound session's Send; their answers in order.
    std::vector<bool> Push(TarqMessage& message) {
        std::vector<TarqServerSession> sessions;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (auto& entry : m_sessions) sessions.emplace_back(entry.second, kHandleReference);
        }
        std::vector<bool> answers;
        for (TarqServerSession& session : sessions) answers.push_back(session.Send(message));
        return answers;
    }

    void Accept(bool byName, bool byKind) {
        m_acceptByName = byName;
        m_acceptByKind = byKind;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<std::string> TakeCalls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::exchange(m_calls, {});
    }
    std::vector<TarqMessage> Notices() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_notices;
    }
    size_t BoundSessions() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sessions.size();
    }

    static TestServiceObject*& LastMade() {
        static TestServiceObject* last = nullptr;
        return last;
    }

private:
    void Record(std::string call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    void Keep(int number, const TarqServerSession& session) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sessions.erase(number);
        m_sessions.emplace(number, TarqServerSession(session, kHandleReference));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<TarqMessage> m_notices;
    std::map<int, TarqServerSession> m_sessions;
    std::function<void()> m_messageWatcher;
    bool m_acceptByName = true;
    bool m_acceptByKind = true;
};

// The program's service-object manager: objects registered by the test under interface ":"
// node, optionally with an id; the configuration object made by the test.
class TestManager : public TarqServiceObjectManager {
public:
    explicit TestManager(int) : TarqServiceObjectManager(BaseBodyTag{}) {}

    TarqServiceObject GetServiceObject(int id) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto& entry : m_objects)
            if (entry.second.id == id) return TarqServiceObject(entry.second.handle, kHandleReference);
        return TarqServiceObject(0, 0, kHandleNull);
    }
    TarqServiceObject GetServiceObject(const char* node, const char* interfaceName, int* id) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found =
            m_objects.find(std::string(interfaceName ? interfaceName : "") + ":" + (node ? node : ""));
        if (found == m_objects.end()) return TarqServiceObject(0, 0, kHandleNull);
        if (found->second.id != -1) *id = found->second.id;
        return TarqServiceObject(found->second.handle, kHandleReference);
    }
    bool ReleaseServiceObject(int id) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released.push_back(id);
        return true;
    }
    TarqServiceObjectCommon GetServiceObjectCommon() override {
        std::lock_guard<std::mutex> guard(m_mutex);
        return TarqServiceObjectCommon(m_common, kHandleReference);
    }
    UtilValues GetConfig() override { return GetServiceObjectCommon().GetConfig(nullptr); }
    UtilValues GetActiveConfig() override {
        return GetServiceObjectCommon().GetActivePropertyInstance(nullptr);
    }

    // A new test object under interfaceName ":" node; id -1 gives it none.
    TestServiceObject& Register(const std::string& interfaceName, const std::string& node, int id = -1) {
        TarqServiceObject handle(0, 0, kHandleReference);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_objects.erase(interfaceName + ":" + node);
        m_objects.emplace(interfaceName + ":" + node, Entry{std::move(handle), id});
        return *TestServiceObject::LastMade();
    }
    // Publishes an object made by the test under interfaceName ":" node.
    void Publish(const std::string& interfaceName, const std::string& node, const TarqServiceObject& object) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_objects.erase(interfaceName + ":" + node);
        m_objects.emplace(interfaceName + ":" + node, Entry{TarqServiceObject(object, kHandleReference), -1});
    }
    void SetCommon(const TarqServiceObjectCommon& common) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_common.Assign(common);
    }
    std::vector<int> Released() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_released;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_objects.clear();
        m_common.Release();
    }

    static TestManager& Get() {
        return *dynamic_cast<TestManager*>(TarqServiceObjectManagerFactory::Instance()->GetPrototype(0));
    }

private:
    struct Entry {
        TarqServiceObject handle;
        int id;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_objects;
    std::vector<int> m_released;
    TarqServiceObjectCommon m_common{0, 0, kHandleNull};
};

// A common session whose idle time runs on the tick the test sets.
class ClockedCommon : public TarqServerSessionCommon {
public:
    explicit ClockedCommon(int argument) : TarqServerSessionCommon(argument) {}
    TarqServerSession* NewInstance(int argument) override { return new ClockedCommon(argument); }
    static std::atomic<int>& Now() {
        static std::atomic<int> now{5000};
        return now;
    }

protected:
    int TickTime() override { return Now().load(); }
};

// A stream session that paces by the tick the test sets.
class ClockedStream : public TarqServerSessionStream {
public:
    explicit ClockedStream(int argument) : TarqServerSessionStream(argument) {}
    TarqServerSession* NewInstance(int argument) override { return new ClockedStream(argument); }
    static std::atomic<uint32_t>& Now() {
        static std::atomic<uint32_t> now{1000};
        return now;
    }

protected:
    uint32_t TickCount() override { return Now().load(); }
};

// Every table the sessions reach, with the bodies above: the recording transport at index 7 of
// the transport table (the text-packet bodies 2 and 3 are left for the test), the test object at
// index 0 of the service-object table, the test manager, the configuration object (mode 0) and
// the five server sessions (common and stream on the test clocks). Handles made by the test must go
// before this object does.
class Tables {
public:
    static constexpr int kFileSink = 1;
    static constexpr int kRecordingTransport = 7;
    static constexpr const char* kConfFolder = "C:\\Program Files\\Korrin\\Tarq\\conf\\";

    Tables() {
        std::filesystem::create_directories(m_root.Path() / "drive_c/Program Files/Korrin/Tarq/conf");
    }
    ~Tables() { TestManager::Get().Clear(); }

    // Writes the values XML with these elements below the root to the configuration folder.
    void WriteConf(const std::string& fileName, const std::string& elements) const {
        std::ofstream(m_root.Path() / "drive_c/Program Files/Korrin/Tarq/conf" / fileName, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>\r\n"
            << elements << "</values>\r\n";
    }
    // An empty "tarq_config.xml" and the service's configuration ("<service>_config.xml", the
    // program's own for nullptr) with these elements, loaded and made active in a new common
    // object that the test manager then serves; a handle without body when a load fails.
    TarqServiceObjectCommon LoadActive(const char* serviceName, const std::string& elements) const {
        WriteConf("tarq_config.xml", "");
        WriteConf((serviceName ? std::string(serviceName) : ProgramName()) + "_config.xml", elements);
        TarqServiceObjectCommon common(0, 0, kHandleReference);
        if (!common.LoadConfig(serviceName) || !common.CopyActive(serviceName))
            return TarqServiceObjectCommon(0, 0, kHandleNull);
        TestManager::Get().SetCommon(common);
        return TarqServiceObjectCommon(common, kHandleReference);
    }
    const std::filesystem::path& Root() const { return m_root.Path(); }
    static std::string ProgramName() { return UtilSystemInfo().GetProgramName(false).ToStdString(); }
    static std::vector<RecordingLogWriter::Entry> Logged() {
        return RecordingLogWriter::At(kFileSink)->Entries();
    }

private:
    platform::ScopedMachineRoot m_root;
    TarqMessageTestTables m_messages;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    BaseThreadTestTable m_threads;
    UtilSystemInfoTestTable m_info;
    UtilValuesCipherFactory m_cipherTable{1};
    BaseFactoryEntry<UtilValuesCipherImp> m_cipher{false, 0, 0, 0};
    UtilValuesIOFactory m_ioTable{1};
    BaseFactoryEntry<UtilValuesIOXML> m_io{false, 0, 0, 0};
    TarqTransportSocketFactory m_transportTable{TarqTransportSocket::TABLE_SIZE};
    BaseFactoryEntry<RecordingTransport> m_recording{false, 0, kRecordingTransport, 0};
    TarqServiceObjectCommonFactory m_commonTable{1};
    BaseFactoryEntry<TarqServiceObjectCommonImp> m_common{false, 0, 0, 0};
    TarqServiceObjectFactory m_objectTable{16};
    BaseFactoryEntry<TestServiceObject> m_object{false, 0, 0, 0};
    TarqServiceObjectManagerFactory m_managerTable{1};
    BaseFactoryEntry<TestManager> m_manager{false, 0, 0, 0};
    TarqServerSessionFactory m_sessionTable{8};
    BaseFactoryEntry<ClockedCommon> m_commonSession{false, 0, 0, 0};
    BaseFactoryEntry<TarqServerSessionService> m_service{false, 0, 1, 0};
    BaseFactoryEntry<TarqServerSessionProperty> m_property{false, 0, 2, 0};
    BaseFactoryEntry<TarqServerSessionControl> m_control{false, 0, 3, 0};
    BaseFactoryEntry<ClockedStream> m_stream{false, 0, 4, 0};
};

// A new message on the interface with the command and "/param/..." values.
inline TarqMessage Request(const std::string& interfaceName, const std::string& command,
                           const std::vector<std::pair<std::string, UtilValue>>& params = {}) {
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue(command.c_str()));
    values.PutValue("/interface", UtilValue(interfaceName.c_str()));
    for (const auto& param : params) values.PutValue(("/param/" + param.first).c_str(), param.second);
    return message;
}

// A common session bound to a new recording transport under a session number.
struct BoundSession {
    explicit BoundSession(int number = 391)
        : session(0, 0, kHandleReference), transport(0, Tables::kRecordingTransport, kHandleReference) {
        session.SetSocket(number, transport);
    }
    ~BoundSession() { session.Exit(); }
    RecordingTransport& Recorder() { return RecordingTransport::Of(transport); }

    TarqServerSession session;
    TarqTransportSocket transport;
};

}  // namespace session_kit
