/*
 * Builds the logger under call_once, so callers racing for it wait and then share one.
 */
#include "framework/base/BaseLogOnFirstUse.h"

BaseLog& BaseLogOnFirstUse::Get() const {
    std::call_once(m_once, [this] { m_log.emplace(0, 0, kHandleNewValue); });
    return *m_log;
}
