#pragma once

#include "programs/com-r7/ComPexaServiceObjectG711Stream.h"

// "stream.audio.g711.out" of a unit's channel 12: what clients send to the unit's device, as the
// unit's "stream.audio.g711.in" object hands it over (type-2 DATA messages, stamped with their
// times), goes to every bound session. Sessions START and STOP it as on channel 10, but no device
// session is driven and no watch runs. Threads and locks as its base.
class ComPexaServiceObjectG711LoopbackStream : public ComPexaServiceObjectG711Stream {
public:
    explicit ComPexaServiceObjectG711LoopbackStream(int nodeId);
    TarqServiceObject* NewInstance(int nodeId) override;

    // Nothing to drive: true.
    bool resetStream() override;
};
