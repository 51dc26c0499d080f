#pragma once

#include "framework/base/BaseAccessor.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"

class TarqServiceObject;

// The meeting point of the recording objects and the record-file writer: per recorded node the
// frames to be recorded, in ascending time, until the writer collects them into the file of their
// five-second period. An accessor of the one MultiStreamBufferImp registered at index 0 of
// MultiStreamBufferFactory (made with owner 0, index 0); it fetches the singleton once on
// construction and holds no count on it. Without singleton every operation answers -3 and the lock
// operations false.
//
// Every operation answers 0 on success and -2 when the buffer mutex was not taken in time (logged).
// Frames are filed and collected by reference: the buffer never copies a frame.
class MultiStreamBuffer : public BaseAccessor<MultiStreamBuffer> {
public:
    static constexpr int kNoBuffer = -3;
    static constexpr int kLockTimeout = -2;
    static constexpr int kRefused = -1;
    static constexpr int kNoData = -4;

    explicit MultiStreamBuffer(int owner = 0, int typeIndex = 0)
        : BaseAccessor<MultiStreamBuffer>(owner, typeIndex) {}

    // The outer lock, which only its users take: the writer holds it for a whole collection.
    bool Lock(int code) override;
    bool Unlock(int code) override;

    // Registers a recording object under its "targetNodeName": its node gets a buffer when it has
    // none, and the buffer thread steps the object from then on (the first object of a name stays).
    virtual int AddStream(TarqServiceObject& object);
    // Drops the frames and the buffer of the object's node and the object's registration.
    virtual int RemoveStream(TarqServiceObject& object);
    // Drops every frame of every node; the nodes stay registered.
    virtual int Clear();
    // Files a reference to the block at the time in the node's buffer. -1 when the time is taken
    // (nothing changes) or the node has no buffer ("SingleBuffer not found"). While no writer
    // collects (SetCollecting), the frame is dropped at once and the answer is 0: nothing would
    // ever take it out again.
    virtual int Insert(const BaseString& node, BaseTime& time, BaseMemoryBlock& block);
    // The node's next frame in [from, to): 0 with time and a reference to its block, removed from
    // the buffer; older frames of the node are dropped on the way; -4 when the node has no frame in
    // the window (a later frame stays) or no buffer; -1 on an entry without block ("Collection
    // error"). Repeated with one window until it answers not 0, it yields the window's frames in
    // ascending time.
    virtual int Collect(const BaseString& node, BaseTime& from, BaseTime& to, BaseTime& time,
                        BaseMemoryBlock& block);
    // The time up to which every registered node's data are final.
    virtual int GetRecordFixedDate(BaseTime& time);
    // Whether a writer is running to collect what is filed; off until the writer starts, and off
    // again when it stops (which clears the buffers).
    virtual int SetCollecting(bool collecting);

protected:
    explicit MultiStreamBuffer(BaseBodyTag) : BaseAccessor<MultiStreamBuffer>(BaseBodyTag{}) {}
};

using MultiStreamBufferFactory = BaseFactory<MultiStreamBuffer>;
