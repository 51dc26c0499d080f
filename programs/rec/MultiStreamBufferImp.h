#pragma once

#include <map>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/server/TarqServiceObject.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/SingleBuffer.h"

// The multi-stream buffer (see MultiStreamBuffer): one SingleBuffer per registered node and the
// heartbeat of recording. Its thread, started by the constructor (first call after 5 ms, then every
// 100 ms), runs one step (ThreadCall with kind 0) of every registered recording object in ascending
// name order and then sets the record-fixed date to the earliest of the objects' "recordFixedDate"
// values and now; with no object registered the date stays where it was (initially the creation
// time).
//
// Locks: every operation holds the buffer mutex, which is re-entrant, so the objects' steps file
// their frames through Insert while the thread holds it. The buffer mutex is taken after the
// writer's own mutex and before a recording object's mutex, never the other way round. The outer
// lock (Lock/Unlock) is taken only by its users.
class MultiStreamBufferImp : public MultiStreamBuffer {
public:
    // Lock-site codes of the buffer mutex.
    static constexpr int kThreadCallCode = 15;
    static constexpr int kCollectCode = 16;
    static constexpr int kInsertCode = 17;
    static constexpr int kAddStreamCode = 18;
    static constexpr int kRemoveStreamCode = 19;
    static constexpr int kClearCode = 20;
    static constexpr int kFixedDateCode = 21;
    static constexpr int kCollectingCode = 22;
    static constexpr int kPeriodMs = 100;
    static constexpr int kFirstCallMs = 5;

    explicit MultiStreamBufferImp(int argument);
    // Ends the thread, then drops every buffer and registration.
    ~MultiStreamBufferImp() override;

    bool Lock(int code) override;
    bool Unlock(int code) override;
    bool ThreadCall(int kind) override;
    bool Exit() override;

    int AddStream(TarqServiceObject& object) override;
    int RemoveStream(TarqServiceObject& object) override;
    int Clear() override;
    int Insert(const BaseString& node, BaseTime& time, BaseMemoryBlock& block) override;
    int Collect(const BaseString& node, BaseTime& from, BaseTime& to, BaseTime& time,
                BaseMemoryBlock& block) override;
    int GetRecordFixedDate(BaseTime& time) override;
    int SetCollecting(bool collecting) override;

private:
    void Init();
    // The node name a recording object is registered under.
    static BaseString NodeOf(TarqServiceObject& object);
    void LogWindow(const char* what, BaseTime& from, BaseTime& to, BaseTime& contents);

    BaseLog m_log;
    BaseMutexRef m_outer;
    BaseMutexRef m_mutex;
    std::map<BaseString, SingleBuffer, BaseStringOrder> m_buffers;
    std::map<BaseString, TarqServiceObject, BaseStringOrder> m_objects;
    BaseTime m_recordFixedDate;
    bool m_collecting = false;
    BaseThread m_thread{0, 0, kHandleNewValue};
};
