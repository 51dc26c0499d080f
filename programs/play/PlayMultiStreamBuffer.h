#pragma once

#include <cstdint>
#include <map>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseObject.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"

// The recorded frames that the record-file loader has read, one time-ordered map per node (at most
// one frame per millisecond), answering the play step's questions: the first or last frame time in
// a window, the frame nearest to a time in the play direction. Frames are blocks shared by
// reference: the buffer never copies their bytes, and a block handed out stays valid for its holder
// after the frame has left the buffer.
//
// No lock of its own: its owner (the loader) calls every operation under its own mutex. Insert,
// the finds and the deletions of one frame cost a logarithmic map step each.
//
// Results: kOk, kError (refused data), kNoData (no map for the node, or no frame that meets the
// request).
class PlayMultiStreamBuffer : public BaseObject {
public:
    static constexpr int kOk = 0;
    static constexpr int kError = -1;
    static constexpr int kNoData = -4;

    PlayMultiStreamBuffer();
    ~PlayMultiStreamBuffer() override;
    PlayMultiStreamBuffer(const PlayMultiStreamBuffer&) = delete;
    PlayMultiStreamBuffer& operator=(const PlayMultiStreamBuffer&) = delete;

    // Makes an empty frame map for the node when it has none.
    virtual int AddStream(const BaseString& node);
    // Removes the node with all its frames.
    virtual int DeleteStream(const BaseString& node);
    // Deletes, for every node, each frame before t (a frame at t stays).
    virtual int DeleteBefore(const BaseTime& t);
    // Deletes, for every node, each frame after t (a frame at t stays).
    virtual int DeleteAfter(const BaseTime& t);
    // Deletes every frame; the nodes stay, empty.
    virtual int Clear();
    // Files a reference to the block at the time, making the node's map with its first frame. A
    // time already taken keeps its older frame (kOk all the same). kError, "Data size == 0" at
    // DEBUG, for a block with an empty window.
    virtual int Insert(const BaseString& node, const BaseTime& time, const BaseMemoryBlock& data);
    // Forward: the earliest frame time in [from, to]; backward: the latest. kNoData when none.
    virtual int FindTime(const BaseString& node, const BaseTime& from, const BaseTime& to, bool forward,
                         BaseTime& out);
    // Forward: the first frame at or after at, no more than maxDistanceMs later; backward: the last
    // at or before at, no more than maxDistanceMs earlier. out shares the frame's block.
    virtual int GetNear(const BaseString& node, const BaseTime& at, int maxDistanceMs, bool forward,
                        BaseTime& outTime, BaseMemoryBlock& out);
    // The frame at exactly the time; out shares its block.
    virtual int GetAt(const BaseString& node, const BaseTime& time, BaseMemoryBlock& out);

    // Frames held for the node (0 for an unknown node), and the nodes known.
    int FrameCount(const BaseString& node) const;
    int NodeCount() const { return static_cast<int>(m_nodes.size()); }

private:
    // Frames order by seconds since 1970, then milliseconds.
    using Key = int64_t;
    struct Frame {
        BaseTime time;
        BaseMemoryBlock block;
    };
    using SingleBuffer = std::map<Key, Frame>;

    static Key KeyOf(const BaseTime& t) { return t.GetTimeMs(); }
    SingleBuffer* Find(const BaseString& node);

    BaseLog m_log;
    std::map<BaseString, SingleBuffer, BaseStringOrder> m_nodes;
    BaseStopWatch m_getEarCounter;
};
