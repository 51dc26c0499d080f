#pragma once

#include <optional>
#include <string>

namespace platform {

// Test support: sets TZ (for example "Europe/Berlin") and makes the C library read it, for the
// lifetime of the object; the destructor restores the previous TZ. Not for use while other threads
// convert times.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Switches to another zone; the destructor still restores the one before the object.
    void Set(const std::string& zone);

private:
    std::optional<std::string> m_previous;
};

}  // namespace platform
