#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseLog.h"
#include "framework/base/UtilSystemInfoWin.h"
#include "framework/values/UtilValuesCipherImp.h"
#include "framework/values/UtilValuesIOXML.h"
#include "framework/values/UtilValuesMessageImp.h"
#include "framework/values/UtilValuesNodeImp.h"
#include "framework/values/UtilValuesTreeImp.h"
#include "framework/transport/UtilValuesIOSspImp.h"

// Second set-up step: the utilities' tables and prototypes, after the basic types. Its logger is
// made first and named "UtilFactorySetupWin" last; the destructor writes "start destruct" at
// DEBUG, then the members end in reverse order. Constructing the system-information singleton
// runs its initialisation (program name, folders, tuning values); its thread does not start.
class UtilFactorySetupWin {
public:
    UtilFactorySetupWin();
    UtilFactorySetupWin(const UtilFactorySetupWin&) = delete;
    UtilFactorySetupWin& operator=(const UtilFactorySetupWin&) = delete;
    virtual ~UtilFactorySetupWin();

private:
    BaseLog m_log{0, 0, kHandleNewValue};
    UtilValuesNodeFactory m_nodeTable{1};
    BaseFactoryEntry<UtilValuesNodeImp> m_node{false, 0, 0, 0};
    UtilValuesFactory m_valuesTable{2};
    BaseFactoryEntry<UtilValuesTreeImp> m_tree{false, 0, 0, 0};
    BaseFactoryEntry<UtilValuesMessageImp> m_messageValues{false, 0, 1, 0};
    UtilSystemInfoFactory m_systemInfoTable{1};
    BaseFactoryEntry<UtilSystemInfoWin> m_systemInfo{false, 0, 0, 0};
    UtilValuesCipherFactory m_cipherTable{1};
    BaseFactoryEntry<UtilValuesCipherImp> m_cipher{false, 0, 0, 0};
    UtilValuesIOFactory m_valuesIOTable{1};
    BaseFactoryEntry<UtilValuesIOXML> m_valuesIO{false, 0, 0, 0};
    UtilValuesIOSspFactory m_packetCodecTable{1};
    BaseFactoryEntry<UtilValuesIOSspImp> m_packetCodec{false, 0, 0, 0};
};
