/*
 * Both bodies use the logger while every table and prototype is still in place.
 */
#include "framework/program/UtilFactorySetupWin.h"

UtilFactorySetupWin::UtilFactorySetupWin() { m_log.SetName("UtilFactorySetupWin"); }

UtilFactorySetupWin::~UtilFactorySetupWin() { m_log.Debug(0, "", "start destruct"); }
