/*
 * Makes an empty private file with a single exclusive open, so no other process can slip in
 * between the existence check and the creation.
 */
#include "platform/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/HostPath.h"
#include "platform/UniqueFd.h"

namespace platform {

bool CreateExclusiveFile(std::string_view windowsOrHostPath) {
    const std::string path = HostPath(windowsOrHostPath);
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!fd.Valid()) return false;
    return fd.Close();
}

}  // namespace platform
