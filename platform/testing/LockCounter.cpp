#include "platform/testing/LockCounter.h"

#include <pthread.h>

#include "platform/testing/ThreadSlotCounter.h"

namespace platform {
class TimedMutex;
}

namespace {

ThreadSlotCounter g_acquisitions;
thread_local int t_uncounted = 0;

void Count() {
    if (t_uncounted == 0) g_acquisitions.Add();
}

}  // namespace

long lock_counter::Acquisitions() { return g_acquisitions.Total(); }

lock_counter::Uncounted::Uncounted() { ++t_uncounted; }

lock_counter::Uncounted::~Uncounted() { --t_uncounted; }

// The linker sends every call of these symbols from other objects here (--wrap), and __real_ to
// the functions themselves. platform::TimedMutex::Lock(int) is a member: its object comes first.
extern "C" {

bool __real__ZN8platform10TimedMutex4LockEi(platform::TimedMutex* mutex, int timeoutMs);
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);

bool __wrap__ZN8platform10TimedMutex4LockEi(platform::TimedMutex* mutex, int timeoutMs) {
    Count();
    return __real__ZN8platform10TimedMutex4LockEi(mutex, timeoutMs);
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    Count();
    return __real_pthread_mutex_lock(mutex);
}

int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
    Count();
    return __real_pthread_mutex_trylock(mutex);
}

}  // extern "C"
