/*
 * Reuses the base stream's session, rate and relay handling, but replaces resetStream, so START
 * and STOP change only the rate map and start no watch.
 */
#include "programs/com-r7/ComPexaServiceObjectG711LoopbackStream.h"

#include <new>

ComPexaServiceObjectG711LoopbackStream::ComPexaServiceObjectG711LoopbackStream(int nodeId)
    : ComPexaServiceObjectG711Stream("ComPexaServiceObjectG711LoopbackStream", nodeId) {}

TarqServiceObject* ComPexaServiceObjectG711LoopbackStream::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectG711LoopbackStream(nodeId);
}

bool ComPexaServiceObjectG711LoopbackStream::resetStream() { return true; }
