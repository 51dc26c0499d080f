#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "framework/base/BaseMemoryBlock.h"

// Puts the JPEG frames of a multicast stream together from its datagrams: each datagram's header
// gives a 16-bit sequence number and whether it ends a frame, its payload whether it starts one
// (FF D8 FF E0). The last kWindow packets to arrive wait in a window (beyond it the one held
// longest goes, whatever its number, so that packets numbered far from the stream cannot push
// the stream's own out); a frame is complete when its first packet, every number after it and a
// last packet are there, in whatever order they came. A first packet that is also marked last is
// a frame by itself.
//
// Header forms: kHeaderRtp, the 12-byte fixed header of RTP (marker bit 0x80 of byte 1 = last,
// bytes 2-3 the big-endian sequence number); kHeaderFrameIndex, the second device family's form
// (little-endian frame number at 0, packet type at 2: 0xFC a 28-byte header with the packet index
// at 16, other types an 8-byte header; the value at 18 equal to the one at 16 marks the last packet
// of every type but 0xBF; the sequence number is the frame number times 64, OR the index for 0xFC).
// A datagram shorter than its header, or than the 20 bytes the form-0 last test reads, is refused.
//
// One thread; the payloads share the datagrams' areas (nothing is copied). Each Add costs a map
// insertion and, with the window full, a pass over it; each Assemble tries every first packet of
// the window, at most a window's length of look-ups each.
class ComPexaMulticastFrameAssembler {
public:
    static constexpr int kHeaderFrameIndex = 0;
    static constexpr int kHeaderRtp = 1;
    static constexpr int kWindow = 80;
    // Packet kinds.
    static constexpr int kFirst = 0;
    static constexpr int kMiddle = 1;
    static constexpr int kLast = 2;

    struct Header {
        uint16_t seq = 0;
        bool marked = false;  // the header says: last packet of its frame
        int length = 0;       // bytes before the payload
    };
    struct Frame {
        uint16_t first = 0;
        uint16_t last = 0;
        std::vector<BaseMemoryBlock> payloads;  // first to last, in order
    };

    explicit ComPexaMulticastFrameAssembler(int headerMode = kHeaderRtp) : m_headerMode(headerMode) {}

    // The header of a datagram in the form; none when the datagram is too short for it.
    static std::optional<Header> ReadHeader(const uint8_t* data, int size, int headerMode);
    // Whether a payload begins a JPEG image.
    static bool StartsImage(const uint8_t* payload, int size);
    // The frame size a first payload gives as "size = " and decimal digits (at most 10 read);
    // -1 without the text or digits.
    static int64_t GivenSize(const uint8_t* payload, int size);
    // Circular 16-bit order: s is older than o.
    static bool IsOlder(int s, int o);

    void SetHeaderMode(int headerMode) { m_headerMode = headerMode; }
    // Empties the window (a new membership of the group).
    void Reset();
    // A new batch of datagrams begins.
    void BeginBatch() { m_lastSeenLast = false; }
    // Enters one datagram (its block's data window); false when it is refused or its sequence
    // number is already in the window. Beyond kWindow entries the one that arrived first goes.
    bool Add(const BaseMemoryBlock& datagram);
    // The oldest complete frame (every first packet of the window is tried, oldest number first),
    // taken out of the window with every older packet; none when no frame is complete (then
    // counted as an incomplete attempt when one was due).
    std::optional<Frame> Assemble();

    int Size() const { return static_cast<int>(m_packets.size()); }
    int OldestSeq() const { return m_oldestSeq; }

private:
    struct Packet {
        int kind = kMiddle;
        bool marked = false;
        BaseMemoryBlock payload;
        uint64_t arrival = 0;  // order of arrival
    };
    using Window = std::map<int, Packet>;

    // The entry at the number or the next one after it in circular order.
    Window::iterator AtOrAfter(int seq);
    // Removes the entries that arrived first until at most kWindow remain.
    void Trim();
    // The number of the last packet of the frame that the first packet at `first` begins, when
    // every number up to it is there; none otherwise.
    std::optional<int> CompleteFrom(int first) const;

    int m_headerMode;
    Window m_packets;  // sequence number → kind and payload
    int m_oldestSeq = -1;
    int m_newestSeq = -1;
    bool m_lastSeenLast = false;
    int m_incompleteCount = 0;
    uint64_t m_arrivals = 0;
};
