#include "platform/testing/LockCounter.h"

#include <pthread.h>

#include <atomic>

namespace platform {
class TimedMutex;
}

namespace {

// One counter per thread, each on a cache line of its own: a single counter that every thread
// adds to would move its line between the processors at every lock, a cost of the count and not
// of the code counted. Threads share a slot only once there are more of them than slots.
constexpr unsigned kSlots = 64;
struct alignas(64) Slot {
    std::atomic<long> count{0};
};
Slot g_slots[kSlots];
std::atomic<unsigned> g_nextSlot{0};
thread_local const unsigned t_slot = g_nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
thread_local int t_uncounted = 0;

void Count() {
    if (t_uncounted == 0) g_slots[t_slot].count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

long lock_counter::Acquisitions() {
    long total = 0;
    for (const Slot& slot : g_slots) total += slot.count.load(std::memory_order_relaxed);
    return total;
}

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
