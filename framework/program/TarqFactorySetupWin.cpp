/*
 * Names the logger once all members exist, and logs the teardown before any of them goes.
 */
#include "framework/program/TarqFactorySetupWin.h"

TarqFactorySetupWin::TarqFactorySetupWin() { m_log.SetName("TarqFactorySetupWin"); }

TarqFactorySetupWin::~TarqFactorySetupWin() { m_log.Debug(0, "", "start destruct"); }
