#pragma once

// Counts the lock acquisitions of a bench process: every platform::TimedMutex::Lock (the
// framework's mutexes, a re-entrant level and a failed timed wait included) and every
// pthread_mutex_lock or pthread_mutex_trylock called from the project's own code (std::mutex, the
// mutexes of condition variables and of the event loop). The condition variables' own re-locks
// inside the C library are not seen. It works through the linker's --wrap of those symbols, which
// tarq_count_locks() in bench/CMakeLists.txt gives a bench together with this source (in no
// library: the wraps must be part of the link); the count is one relaxed atomic add per lock, on a
// counter of the thread's own.
namespace lock_counter {

long Acquisitions();

// While one lives, the locks of the thread that made it are not counted (a bench's own polling).
class Uncounted {
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;
};

}  // namespace lock_counter
