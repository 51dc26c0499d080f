/*
 * Reads the calling thread's processor set as a 64-bit mask, replaces it with the wanted one, and
 * sets the old one again on destruction. Both steps act on whichever thread runs them, so an
 * object must be destroyed on the thread that made it.
 */
#include "platform/testing/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

namespace {

uint64_t CallingThreadMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return 0;
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    return mask;
}

bool PlaceCallingThread(uint64_t mask) {
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

}  // namespace

ThreadPlacement::ThreadPlacement(uint64_t mask) : m_previous(CallingThreadMask()) {
    // A previous mask of 0 means it could not be read; nothing is placed then, as it could not be
    // put back.
    m_placed = m_previous != 0 && PlaceCallingThread(mask);
}

ThreadPlacement::~ThreadPlacement() {
    if (m_placed) PlaceCallingThread(m_previous);
}

}  // namespace platform
