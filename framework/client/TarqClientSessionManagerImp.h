#pragma once

#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/values/UtilValues.h"

// The client-session manager, the singleton at index 0 of TarqClientSessionManagerFactory: it
// owns the twelve shared worker threads "TarqClientSessionManager.Thread0" to "...Thread11" on
// which the transports of the process run their parse and send work, and sets the process
// priority class once at construction ("processPriority": 0 and 1 idle, 2 and 3 normal, 4 and 5
// high, 6 real-time, 7 unchanged). Thread priorities come from the tuning values
// "clientRecvShareThreadPriority" (Thread0, 6, 7, 8; default 5), "clientSendShareThreadPriority"
// (Thread1; 4), "serverRecvShareThreadPriority" (Thread2; 5), "serverSendShareThreadPriority"
// (Thread3, 9, 10, 11; 4), "option1ShareThreadPriority" (Thread4; 5) and
// "option2ShareThreadPriority" (Thread5; 1), each 0 to 6 and applied minus 3 (0 and 6 keep the
// thread's priority). No thread runs until a transport hands it an owner.
//
// It also reads the service list at construction: the first file that exists of the data
// folder's "conf\tarq.discovery_cache.xml", the configuration folder's
// "tarq.discovery_config.xml" and "tarq_config.xml", and again, on its reload thread
// "TarqClientSessionManager.m_thread", after each failed lookup. One lock (2000 ms) guards the
// list and the thread cursors: lock codes 6 getIpAndPort, 7 GetThreadNum, 8 loadConfig.
class TarqClientSessionManagerImp : public TarqClientSessionManager {
public:
    static constexpr int kShareThreads = 12;

    explicit TarqClientSessionManagerImp(int argument);
    // Asks each shared thread to exit (each waits for its current call), then lets them go.
    ~TarqClientSessionManagerImp() override;

    // The reload thread's entry: loadConfig; true.
    bool ThreadCall(int kind) override;
    // The entry of the wanted group with the name whose port and ip can be read, following
    // redirects (an entry whose "redirect" R is not 0 and not its own group passes the lookup on
    // to a later entry of the name in group R, when "/unit/groupNum" N is set and not 0, unless
    // the entry is of group 0 and R is N). Its port goes to *port (also the port of an entry
    // passed over for a missing ip). Not found: ERROR "getIpAndPort error", one reload on the
    // reload thread, an empty text. Linear in the list.
    BaseString getIpAndPort(const char* serviceName, int group, const char* text, int* port) override;
    // Reads the first existing service-list file into the list (emptied first). false with
    // ERROR "service list file not found" (the list stays) or "conf file error".
    bool loadConfig();

    // Shared thread number threadNumber calls owner->ThreadCall(kind) once; false for a number
    // outside 0 to 11 or a thread that refuses.
    bool AddThreadClient(int kind, BaseObject* owner, int threadNumber) override;
    // Drops the owner's pending call on that thread (waiting for one that runs); false outside
    // 0 to 11.
    bool DeleteThreadClient(BaseObject* owner, int threadNumber) override;
    // The thread for a kind: 0 (client receive) rotates over 0, 6, 7, 8 with four processors,
    // 0 and 6 with two or three, 0 with one; 3 (server send) likewise over 3, 9, 10, 11; any
    // other kind gives the thread of its own number. The processor count comes from the affinity
    // mask on the first call (3: two, 7: three, 15: four, any other mask: one). The kind itself
    // when the lock times out.
    int GetThreadNum(int kind) override;

private:
    void init(int mode);

    BaseMutexRef m_mutex;
    BaseLog m_log;
    std::vector<BaseThread> m_threads;
    int m_clientRecvCursor = 0;
    int m_serverSendCursor = 0;
    int m_processors = 0;
    UtilValues m_serviceList{0, 0, kHandleNewValue};
    BaseThread m_reloadThread{0, 0, kHandleNewValue};
};
