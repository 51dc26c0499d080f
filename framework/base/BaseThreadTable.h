#pragma once

#include <map>
#include <mutex>

#include "framework/base/BaseThread.h"

// The worker-thread table of a program: BaseThreadFactory that also knows every live thread
// body it made, so that the program's tear-down can end all framework threads (ExitAll) before
// it deletes the singletons and tables those threads use. Prototypes are not tracked.
class BaseThreadTable : public BaseThreadFactory {
public:
    explicit BaseThreadTable(int count);

    // As the table's, and tracks the body. Costs a map insertion under the table's own mutex.
    BaseThread* Create(int index, int argument) override;
    // As the table's, and forgets the body; a body whose Exit ExitAll is running is deleted once
    // that Exit has returned.
    bool Destroy(int index, BaseThread* body) override;

    // Calls Exit on every live body, one after the other, bodies made meanwhile included, and
    // returns when each has been exited once. Exit waits for the body's thread to end (a call in
    // progress completes; about 10 s at most per thread), so this costs as long as the slowest
    // calls take. Call it from a thread that is not a framework thread.
    void ExitAll();

    // Live bodies made by this table.
    int GetLiveBodyCount();

private:
    struct Body {
        int index = 0;
        bool exited = false;          // ExitAll has called its Exit, or is calling it
        bool exiting = false;         // ExitAll is in its Exit right now
        bool destroyPending = false;  // its last reference went during that Exit
    };

    std::mutex m_bodiesMutex;  // guards m_bodies
    std::map<BaseThread*, Body> m_bodies;
};
