#pragma once

#include <string>

// How often a device session may try to connect: a program that paces its reconnections gives
// each session one of these; without one a session connects whenever it is asked to. Called on
// the session thread only, in this order: Aim and MayConnect before an attempt, Attempt as it
// starts, Ended when the connection (or the attempt) is let go.
class ComPexaConnectPacing {
public:
    virtual ~ComPexaConnectPacing() = default;

    // The peer the next attempt would reach (a session such as the model query's reaches a
    // different one from query to query).
    virtual void Aim(const std::string& address, int port) = 0;

    // False: no attempt now. `unitId` and `channel` are the session's.
    virtual bool MayConnect(int unitId, int channel) = 0;
    virtual void Attempt() = 0;
    // `connecting`: the attempt never came up (a failed connect).
    virtual void Ended(bool connecting) = 0;
};
