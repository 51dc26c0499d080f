#pragma once

#include "framework/base/BaseLog.h"
#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/UtilValuesIOSsp.h"

// The body of UtilValuesIOSsp: a packet reader in header-only mode, reset at every Decode, and
// the tree writer of TarqPacketCodec. One thread at a time.
class UtilValuesIOSspImp : public UtilValuesIOSsp {
public:
    explicit UtilValuesIOSspImp(int argument);

    using UtilValuesIOSsp::operator=;

    UtilValuesIOSsp* NewInstance(int argument) override;
    // A fresh body: nothing of a decode in progress is copied.
    UtilValuesIOSsp* CloneInstance() override;

    bool Decode(UtilValues& values, BaseMemoryBlock& block) override;
    bool Encode(UtilValues& values, BaseMemoryBlock& block) override;
    // Nothing to do: true.
    virtual bool ReInit(int argument);

private:
    BaseLog m_log;
    TarqPacketCodec m_reader;
};
