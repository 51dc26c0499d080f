#pragma once

// How often a device session may try to connect: a program that paces its reconnections gives
// each session one of these; without one a session connects whenever it is asked to. Called on
// the session thread only, in this order: MayConnect before an attempt, Attempt as it starts,
// Ended when the connection (or the attempt) is let go.
class ComPexaConnectPacing {
public:
    virtual ~ComPexaConnectPacing() = default;

    // False: no attempt now. `unitId` and `channel` are the session's.
    virtual bool MayConnect(int unitId, int channel) = 0;
    virtual void Attempt() = 0;
    // `connecting`: the attempt never came up (a failed connect).
    virtual void Ended(bool connecting) = 0;
};
