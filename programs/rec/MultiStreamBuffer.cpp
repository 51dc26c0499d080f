/*
 * The accessor's half of the buffer: each call is passed on to the registered singleton, and its
 * answer comes back unchanged. Without a singleton nothing is run, and the caller gets kNoBuffer,
 * or false from the lock calls.
 */
#include "programs/rec/MultiStreamBuffer.h"

// The && stops at a missing singleton, so false can mean either that none is registered or that
// the lock was not taken.
bool MultiStreamBuffer::Lock(int code) { return Instance() && Instance()->Lock(code); }
bool MultiStreamBuffer::Unlock(int code) { return Instance() && Instance()->Unlock(code); }

int MultiStreamBuffer::AddStream(TarqServiceObject& object) {
    return Instance() ? Instance()->AddStream(object) : kNoBuffer;
}
int MultiStreamBuffer::RemoveStream(TarqServiceObject& object) {
    return Instance() ? Instance()->RemoveStream(object) : kNoBuffer;
}
int MultiStreamBuffer::Clear() { return Instance() ? Instance()->Clear() : kNoBuffer; }
int MultiStreamBuffer::Insert(const BaseString& node, BaseTime& time, BaseMemoryBlock& block) {
    return Instance() ? Instance()->Insert(node, time, block) : kNoBuffer;
}
int MultiStreamBuffer::Collect(const BaseString& node, BaseTime& from, BaseTime& to, BaseTime& time,
                               BaseMemoryBlock& block) {
    return Instance() ? Instance()->Collect(node, from, to, time, block) : kNoBuffer;
}
int MultiStreamBuffer::GetRecordFixedDate(BaseTime& time) {
    return Instance() ? Instance()->GetRecordFixedDate(time) : kNoBuffer;
}
int MultiStreamBuffer::SetCollecting(bool collecting) {
    return Instance() ? Instance()->SetCollecting(collecting) : kNoBuffer;
}
