/*
 * Keeps TARQ_ROOT and the loaded machine root in step: constructor and destructor both change the
 * variable first and call ReloadMachineRoot after. The variable belongs to the whole process, so
 * nested objects must end in reverse order.
 */
#include "platform/testing/ScopedMachineRoot.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/MachineRoot.h"

namespace platform {

ScopedMachineRoot::ScopedMachineRoot() {
    // Stays nullopt when the variable was unset, so that the destructor unsets it again.
    if (const char* previous = std::getenv("TARQ_ROOT")) m_previous = previous;
    std::string pattern = (std::filesystem::temp_directory_path() / "tarq-root-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in pattern itself.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = pattern;
    setenv("TARQ_ROOT", m_path.c_str(), 1);
    ReloadMachineRoot();
}

ScopedMachineRoot::~ScopedMachineRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    if (m_previous) {
        setenv("TARQ_ROOT", m_previous->c_str(), 1);
    } else {
        unsetenv("TARQ_ROOT");
    }
    ReloadMachineRoot();
}

}  // namespace platform
