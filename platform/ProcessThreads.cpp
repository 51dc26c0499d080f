/*
 * Counts the entries of /proc/self/task, where the kernel keeps one directory for each live thread
 * of the process.
 */
#include "platform/ProcessThreads.h"

#include <filesystem>
#include <system_error>

namespace platform {

int ProcessThreadCount() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) return -1;
    int count = 0;
    for (const auto& entry : tasks) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace platform
