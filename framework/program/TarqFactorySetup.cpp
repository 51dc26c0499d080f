#include "framework/program/TarqFactorySetup.h"

#include <new>

#include "framework/base/BaseLog.h"
#include "framework/program/BaseFactorySetupWin.h"
#include "framework/program/TarqFactorySetupWin.h"
#include "framework/program/UtilFactorySetupWin.h"

TarqFactorySetup::TarqFactorySetup() {
    m_base = new (std::nothrow) BaseFactorySetupWin;
    m_util = new (std::nothrow) UtilFactorySetupWin;
    m_tarq = new (std::nothrow) TarqFactorySetupWin;
}

TarqFactorySetup::~TarqFactorySetup() { TearDown(); }

void TarqFactorySetup::TearDown() {
    if (m_tornDown) return;
    m_tornDown = true;
    // Threads still running (of objects nobody stopped) must not run into what goes next.
    if (m_base) m_base->ExitThreads();
    delete m_tarq;
    m_tarq = nullptr;
    delete m_util;
    m_util = nullptr;
    if (m_base) {
        BaseLog log(0, 0, kHandleNewValue);
        log.Info(0, "End Program.", "");
    }
    delete m_base;
    m_base = nullptr;
}

namespace {

// The program's set-up: made among the static initialisers, before main; destroyed at exit,
// after main has returned.
TarqFactorySetup g_tarqFactorySetup;

}  // namespace
