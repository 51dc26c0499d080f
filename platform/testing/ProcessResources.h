#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/Socket.h"

namespace platform {

// What a running process holds, as the system reports it.
struct ProcessResources {
    int threads = 0;
    int descriptors = 0;
    // Resident memory in KB.
    int64_t residentKb = 0;
};

// The resources of the process with this id; nullopt when it cannot be read (no such process).
std::optional<ProcessResources> ReadProcessResources(int pid);

// The TCP sockets on this local port (IPv4) whose peer has closed and that wait for their own
// close (CLOSE-WAIT); nullopt when the system's table cannot be read.
std::optional<int> CountCloseWaitSockets(uint16_t localPort);

// The times each thread of this process has given up the processor to wait (its voluntary context
// switches), by thread id; a thread that waits without time-out and is not woken adds none.
std::map<int, int64_t> OwnThreadWaits();

// Whether this process's TCP socket from `local` to `peer` has TCP_NODELAY on; nullopt when the
// process holds no such socket. Finds sockets that the code under test keeps to itself.
std::optional<bool> OwnSocketNoDelay(const SocketAddress& local, const SocketAddress& peer);

// The hard limit on this process's descriptors: the most a child it starts may be given.
int DescriptorHardLimit();

// Sets the soft limit on this process's descriptors (at most the hard one), which the children it
// starts inherit; false when the system refuses.
bool SetDescriptorSoftLimit(int soft);

}  // namespace platform
