/*
 * Registers the memory block size classes during member construction and forwards the ending of
 * threads to the thread table.
 */
#include "framework/program/BaseFactorySetupWin.h"

BaseFactorySetupWin::MemoryBlocks::MemoryBlocks() { table.RegisterSizeClasses(); }

BaseFactorySetupWin::BaseFactorySetupWin() = default;

BaseFactorySetupWin::~BaseFactorySetupWin() = default;

void BaseFactorySetupWin::ExitThreads() { m_threadTable.ExitAll(); }
