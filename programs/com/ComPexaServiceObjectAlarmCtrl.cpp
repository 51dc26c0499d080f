/*
 * Links one alarm input to the connection owner, which holds the input's settings and sends the
 * requests to the device. ReadNode passes the settings on, ThreadCall repeats the alarm request
 * for the whole unit, and Recv answers from the command word alone without asking the device.
 */
#include "programs/com/ComPexaServiceObjectAlarmCtrl.h"

#include <new>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "programs/com/ComPexaClientWndWin.h"

namespace {

constexpr const char* kClass = "ComPexaServiceObjectAlarmCtrl";

}  // namespace

ComPexaServiceObjectAlarmCtrl::ComPexaServiceObjectAlarmCtrl(int nodeId) : TarqServiceObjectImp(kClass, nodeId) {}

// The thread runs this class's ThreadCall, so it is ended here, before the base part is destroyed.
ComPexaServiceObjectAlarmCtrl::~ComPexaServiceObjectAlarmCtrl() { EndThread(); }

TarqServiceObject* ComPexaServiceObjectAlarmCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectAlarmCtrl(nodeId);
}

void ComPexaServiceObjectAlarmCtrl::SetUp() { SetUpThreadAndNode(kPeriodMs); }

void ComPexaServiceObjectAlarmCtrl::ReadNode(UtilValues& active) {
    ReadUnitAndChannel(active);
    std::string trigger = active.GetText(active.GetId(m_nodeId, "trigger"));
    if (trigger == "motion") trigger = "on";
    const int minInterval = active.GetLong(active.GetId(m_nodeId, "minInterval"), nullptr);
    // The values are not kept in the object: without an owner at this moment they are dropped
    // until the node is read again.
    if (const auto owner = ComPexaClientWndWin::Current())
        owner->SetAlarmChannelOf(m_serviceName, m_unitId, m_channelId, trigger, minInterval);
}

bool ComPexaServiceObjectAlarmCtrl::ThreadCall(int) {
    // The shared pointer held here keeps the owner alive until the request is made, even if the
    // current owner is replaced meanwhile.
    const auto owner = ComPexaClientWndWin::Current();
    if (!owner) return false;
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return false;
    owner->SendAlarmHttp(m_unitId);
    return true;
}

int ComPexaServiceObjectAlarmCtrl::Recv(TarqMessage& message, int) {
    if (!ComPexaClientWndWin::Current()) return 0;
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    const UtilValues request = message.GetValues();
    const std::string command = request.GetText("/command");
    if (command == "START" || command == "STOP" || command == "GET")
        m_log.Debug(request.GetLong("/header/session"), kClass, command.c_str());
    UtilValues reply(0, 0, kHandleNewValue);
    reply.PutValue("/interface", UtilValue(kInterface));
    if (command == "START" || command == "STOP")
        reply.PutValue("/command", UtilValue(OkCommand(command).c_str()));
    SetReply(message, reply, command);
    return TarqMessage::RET_OK;
}
