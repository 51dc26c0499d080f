// A program made of the set-up alone, for the set-up's tests. Its first argument says what to do:
//   tables        print "<table> <index>" for each prototype registered, "<table>" for each
//                 table without prototype, then "threads <count of this process's threads>"
//   start-twice   call TarqStartProgram twice and print the product code
//   leave-thread  start the program, start a framework thread (Ticker) and return from main
//                 while one of its calls runs, as a program nobody stopped would

#include <atomic>
#include <cstdio>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogWriter.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutex.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseThread.h"
#include "framework/base/BaseTime.h"
#include "framework/base/TarqStartProgram.h"
#include "framework/base/ThreadTrace.h"
#include "framework/base/ThreadTraceEntry.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/client/TarqClientSessionControl.h"
#include "framework/client/TarqClientSessionProperty.h"
#include "framework/client/TarqClientSessionStream.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/server/TarqServiceObjectCommon.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "framework/transport/TarqServerSocket.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/transport/UtilValuesIOSsp.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValuesCipher.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/UtilValues.h"
#include "framework/values/UtilValuesNode.h"
#include "platform/Clock.h"
#include "platform/ProcessThreads.h"

namespace {

template <class T>
void PrintTable(const char* name) {
    BaseFactory<T>* table = BaseFactory<T>::Instance();
    if (!table) return;
    bool any = false;
    for (int index = 0; index < table->GetSlotCount(); ++index) {
        if (!table->GetPrototype(index)) continue;
        std::printf("%s %d\n", name, index);
        any = true;
    }
    if (!any) std::printf("%s\n", name);
}

// A framework thread whose every call takes 30 ms: it logs "tick begin", waits, then logs
// "tick end" with 1 when the system information can still be reached, 0 otherwise.
class Ticker : public BaseObject {
public:
    Ticker() : m_log(0, 0, kHandleNewValue), m_thread(0, 0, kHandleNewValue) {
        m_log.SetName("Ticker");
        m_thread.SetOwner(this, "Ticker.m_thread");
        m_thread.Start(0, true, 2, 0);
    }
    bool ThreadCall(int) override {
        m_log.Info(0, "tick begin", "");
        ++m_calls;
        platform::SleepMilliseconds(30);
        m_log.Info(0, "tick end", "", UtilSystemInfoFactory::Instance() != nullptr ? 1 : 0);
        return true;
    }
    int Calls() const { return m_calls; }

private:
    BaseLog m_log;
    BaseThread m_thread;
    std::atomic<int> m_calls{0};
};

// Reachable to the end, so that leak checkers do not count the object nobody stopped.
Ticker* g_ticker = nullptr;

}  // namespace

int main(int argc, char* argv[]) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "tables") {
        PrintTable<BaseMutex>("BaseMutexFactory");
        PrintTable<BaseLogWriter>("BaseLogWriterFactory");
        PrintTable<BaseString>("BaseStringFactory");
        PrintTable<BaseLog>("BaseLogFactory");
        PrintTable<BaseStopWatch>("BaseStopWatchFactory");
        PrintTable<ThreadTrace>("ThreadTraceFactory");
        PrintTable<ThreadTraceEntry>("ThreadTraceEntryFactory");
        PrintTable<BaseThread>("BaseThreadFactory");
        PrintTable<UtilValue>("UtilValueFactory");
        PrintTable<BaseMemoryBlock>("BaseMemoryBlockFactory");
        PrintTable<BaseTime>("BaseTimeFactory");
        PrintTable<UtilValuesNode>("UtilValuesNodeFactory");
        PrintTable<UtilValues>("UtilValuesFactory");
        PrintTable<UtilSystemInfo>("UtilSystemInfoFactory");
        PrintTable<UtilValuesCipher>("UtilValuesCipherFactory");
        PrintTable<UtilValuesIO>("UtilValuesIOFactory");
        PrintTable<UtilValuesIOSsp>("UtilValuesIOSspFactory");
        PrintTable<TarqMessage>("TarqMessageFactory");
        PrintTable<TarqClientSessionManager>("TarqClientSessionManagerFactory");
        PrintTable<TarqServerSessionManager>("TarqServerSessionManagerFactory");
        PrintTable<TarqTransportSocket>("TarqTransportSocketFactory");
        PrintTable<TarqServerSocket>("TarqServerSocketFactory");
        PrintTable<TarqClientSessionProperty>("TarqClientSessionPropertyFactory");
        PrintTable<TarqClientSessionStream>("TarqClientSessionStreamFactory");
        PrintTable<TarqClientSessionControl>("TarqClientSessionControlFactory");
        PrintTable<TarqServerSession>("TarqServerSessionFactory");
        PrintTable<TarqServiceObjectCommon>("TarqServiceObjectCommonFactory");
        PrintTable<TarqServiceObject>("TarqServiceObjectFactory");
        PrintTable<TarqServiceObjectManager>("TarqServiceObjectManagerFactory");
        std::printf("threads %d\n", platform::ProcessThreadCount());
        return 0;
    }
    if (what == "start-twice") {
        TarqStartProgram(nullptr, "aaaaa");
        TarqStartProgram("second", "bbbbb");
        std::printf("%s\n", UtilSystemInfo(0, 0).GetProductCode());
        return 0;
    }
    if (what == "leave-thread") {
        TarqStartProgram(nullptr, nullptr);
        g_ticker = new Ticker;
        while (g_ticker->Calls() < 3) platform::SleepMilliseconds(1);
        return 0;
    }
    return 2;
}
