/*
 * Reads facts about processes and sockets from Linux's /proc and from socket and limit calls, so
 * that tests can check for leaks and settings from outside the code under test. The readers of
 * /proc parse its text line by line or walk its folders, where entries can come and go during the
 * walk, so a result is a snapshot. OwnSocketNoDelay relies on AddressOf to recognise a socket by
 * its two ends.
 */
#include "platform/testing/ProcessResources.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

// The state column of the TCP table for CLOSE-WAIT.
constexpr int kCloseWaitState = 8;

}  // namespace

std::optional<ProcessResources> ReadProcessResources(int pid) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder / "status");
    if (!status) return std::nullopt;
    ProcessResources resources;
    bool threadsSeen = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The thread count is required for a result, whereas a status without a VmRSS line leaves
        // residentKb at 0.
        if (name == "Threads:") threadsSeen = static_cast<bool>(fields >> resources.threads);
        if (name == "VmRSS:") fields >> resources.residentKb;
    }
    std::error_code error;
    // Each entry is one open descriptor. When pid is the caller's own, the count includes the
    // status stream and the folder being listed here.
    for (std::filesystem::directory_iterator entry(folder / "fd", error), end; !error && entry != end;
         entry.increment(error))
        ++resources.descriptors;
    // A folder that could not be listed to its end gives no result, not a count that is too low.
    if (!threadsSeen || error) return std::nullopt;
    return resources;
}

std::optional<int> CountCloseWaitSockets(uint16_t localPort) {
    std::ifstream table("/proc/net/tcp");
    if (!table) return std::nullopt;
    std::string line;
    std::getline(table, line);  // column titles
    int count = 0;
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st ...": addresses as HEXIP:HEXPORT, state in hex.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        // The table prints the port in hex in host order: local "0100007F:1F90" is port 8080, and
        // state "08" matches kCloseWaitState.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == localPort &&
            std::stoi(state, nullptr, 16) == kCloseWaitState)
            ++count;
    }
    return count;
}

namespace {

// Gives one end of an IPv4 socket in host byte order; nullopt for a descriptor that is no socket,
// for another address family and, with peer, for a socket that is not connected.
std::optional<SocketAddress> AddressOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(fd, generic, &length) : getsockname(fd, generic, &length)) != 0) return std::nullopt;
    if (address.sin_family != AF_INET) return std::nullopt;
    return SocketAddress{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

}  // namespace

std::map<int, int64_t> OwnThreadWaits() {
    std::map<int, int64_t> waits;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            constexpr std::string_view kKey = "voluntary_ctxt_switches:";
            // The key must start the line, because "nonvoluntary_ctxt_switches:" contains it as
            // well. stoll skips the blanks before the number.
            if (line.rfind(kKey, 0) == 0) waits[std::stoi(task.path().filename().string())] = std::stoll(line.substr(kKey.size()));
        }
    }
    return waits;
}

std::optional<bool> OwnSocketNoDelay(const SocketAddress& local, const SocketAddress& peer) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        std::istringstream(entry.path().filename().string()) >> fd;
        // An empty optional differs from any address, so files, pipes and unconnected sockets are
        // passed over here.
        if (fd < 0 || AddressOf(fd, false) != local || AddressOf(fd, true) != peer) continue;
        int value = 0;
        socklen_t length = sizeof(value);
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return std::nullopt;
        return value != 0;
    }
    return std::nullopt;
}

int DescriptorHardLimit() {
    // The kernel's own bound on a descriptor table (its default nr_open) stands for no limit.
    constexpr rlim_t kTableBound = rlim_t{1} << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // An unlimited hard limit is far too large for an int; the bound turns it into 1048576. A
    // result of 0 means that the limit could not be read.
    return static_cast<int>(std::min(limit.rlim_max, kTableBound));
}

bool SetDescriptorSoftLimit(int soft) {
    rlimit limit{};
    // A negative value must be stopped here, as the cast below would turn it into a huge limit.
    // The current limits are read first because setrlimit sets both, and the hard one has to stay
    // as it is.
    if (soft < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(soft);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace platform
