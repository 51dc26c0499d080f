/*
 * Keeps frames in nested sorted maps, node first and then millisecond key, so that every time
 * question becomes a lower or upper bound search. Insert fills a node's map, the range deletions
 * trim all nodes at once, and the lookups write their outputs only when they succeed. Lookups
 * never create a node, whereas AddStream and Insert do.
 */
#include "programs/play/PlayMultiStreamBuffer.h"

#include "programs/play/PlayTimeSpan.h"

namespace {

constexpr int kFindCode = 6;
constexpr int kInsertCode = 7;

}  // namespace

PlayMultiStreamBuffer::PlayMultiStreamBuffer() {
    m_log.SetName("PlayMultiStreamBuffer");
    m_getEarCounter.SetName("PlayMultiStreamBuffer.m_getEarCounter");
}

PlayMultiStreamBuffer::~PlayMultiStreamBuffer() { Clear(); }

// The pointer stays valid while other nodes come and go, since std::map does not move its
// elements; erasing this node ends it.
PlayMultiStreamBuffer::SingleBuffer* PlayMultiStreamBuffer::Find(const BaseString& node) {
    auto it = m_nodes.find(node);
    return it == m_nodes.end() ? nullptr : &it->second;
}

int PlayMultiStreamBuffer::AddStream(const BaseString& node) {
    m_nodes.try_emplace(BaseString(node.GetStringPtr()));
    return kOk;
}

int PlayMultiStreamBuffer::DeleteStream(const BaseString& node) {
    m_nodes.erase(node);
    return kOk;
}

int PlayMultiStreamBuffer::DeleteBefore(const BaseTime& t) {
    const Key key = KeyOf(t);
    // lower_bound stops at the first key not below t: with frames at 1000, 2000 and 3000 and t at
    // 2000, only 1000 goes.
    for (auto& [node, frames] : m_nodes) frames.erase(frames.begin(), frames.lower_bound(key));
    return kOk;
}

int PlayMultiStreamBuffer::DeleteAfter(const BaseTime& t) {
    const Key key = KeyOf(t);
    for (auto& [node, frames] : m_nodes) frames.erase(frames.upper_bound(key), frames.end());
    return kOk;
}

int PlayMultiStreamBuffer::Clear() {
    for (auto& [node, frames] : m_nodes) frames.clear();
    return kOk;
}

int PlayMultiStreamBuffer::Insert(const BaseString& node, const BaseTime& time, const BaseMemoryBlock& data) {
    BaseMemoryBlock shared(data, kHandleReference);
    // Checked before the node lookup, so a refused block leaves no empty map behind.
    if (shared.GetSize() <= 0) {
        m_log.Log(kLogDebug, kInsertCode, "Data size == 0", "");
        return kError;
    }
    SingleBuffer* frames = Find(node);
    if (!frames) frames = &m_nodes.try_emplace(BaseString(node.GetStringPtr())).first->second;
    // The frame is made from the time as it is (a default time would read the clock).
    const auto [frame, inserted] = frames->try_emplace(KeyOf(time), Frame{time, BaseMemoryBlock()});
    // On a taken key the new block is dropped here, and the stored frame keeps both its time and
    // its block.
    if (inserted) frame->second.block.Assign(shared);
    return kOk;
}

int PlayMultiStreamBuffer::FindTime(const BaseString& node, const BaseTime& from, const BaseTime& to,
                                    bool forward, BaseTime& out) {
    m_getEarCounter.In();
    // The lambda gathers the early returns so that each In is matched by one Out.
    const int result = [&] {
        SingleBuffer* frames = Find(node);
        if (!frames) return kNoData;
        auto first = frames->lower_bound(KeyOf(from));
        const Key last = KeyOf(to);
        // Also catches a window whose from lies after its to. Past this check a frame lies inside
        // the window, so upper_bound(last) is beyond it and std::prev cannot step before the map's
        // beginning.
        if (first == frames->end() || last < first->first) return kNoData;
        auto found = forward ? first : std::prev(frames->upper_bound(last));
        out = found->second.time;
        return kOk;
    }();
    m_getEarCounter.Out();
    return result;
}

int PlayMultiStreamBuffer::GetNear(const BaseString& node, const BaseTime& at, int maxDistanceMs, bool forward,
                                   BaseTime& outTime, BaseMemoryBlock& out) {
    SingleBuffer* frames = Find(node);
    if (!frames || frames->empty()) return kNoData;
    SingleBuffer::iterator found;
    if (forward) {
        found = frames->lower_bound(KeyOf(at));
        // A frame exactly maxDistanceMs away still counts: one 1000 ms later is found with a limit
        // of 1000, not with 999.
        if (found == frames->end() || PlayTimeSpan::Diff(found->second.time, at) > maxDistanceMs) return kNoData;
    } else {
        found = frames->upper_bound(KeyOf(at));
        // No frame lies at or before the time, so the decrement below would be invalid.
        if (found == frames->begin()) {
            m_log.Log(kLogDebug, kFindCode, "prev false", "");
            return kNoData;
        }
        --found;
        if (PlayTimeSpan::Diff(at, found->second.time) > maxDistanceMs) {
            m_log.Log(kLogDebug, kFindCode, "out of serach span", "");
            return kNoData;
        }
    }
    outTime = found->second.time;
    out.Assign(found->second.block);
    return kOk;
}

int PlayMultiStreamBuffer::GetAt(const BaseString& node, const BaseTime& time, BaseMemoryBlock& out) {
    SingleBuffer* frames = Find(node);
    if (!frames) return kNoData;
    auto found = frames->find(KeyOf(time));
    if (found == frames->end()) return kNoData;
    out.Assign(found->second.block);
    return kOk;
}

int PlayMultiStreamBuffer::FrameCount(const BaseString& node) const {
    auto it = m_nodes.find(node);
    return it == m_nodes.end() ? 0 : static_cast<int>(it->second.size());
}
