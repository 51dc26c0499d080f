#pragma once

#include <mutex>
#include <optional>

#include "framework/base/BaseLog.h"

// A logger (a new value logger at the default level) made the first time it is asked for, for
// bodies made by the thousand that log only on a rare path (a lock time-out): until then they
// cost no logger. Any thread may ask; the logger is made once and lives as long as this object.
class BaseLogOnFirstUse {
public:
    BaseLogOnFirstUse() = default;
    BaseLogOnFirstUse(const BaseLogOnFirstUse&) = delete;
    BaseLogOnFirstUse& operator=(const BaseLogOnFirstUse&) = delete;

    BaseLog& Get() const;

private:
    mutable std::once_flag m_once;
    mutable std::optional<BaseLog> m_log;
};
