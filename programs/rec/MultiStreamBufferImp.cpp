/*
 * Holds frames per node between two sides: recording objects file them with Insert, often from
 * their own step on the buffer thread, and the writer takes them out with Collect. The same thread
 * works out the date up to which the data are final. Both maps, the date and the collecting flag
 * are shared under m_mutex, while m_outer guards nothing here and merely serves callers of Lock. A
 * node needs AddStream, and the buffer SetCollecting(true), before frames are kept.
 */
#include "programs/rec/MultiStreamBufferImp.h"

#include <tuple>

#include "framework/base/BaseLock.h"

namespace {
constexpr const char* kTimeout = "mutex timeout ";
}

MultiStreamBufferImp::MultiStreamBufferImp(int) : MultiStreamBuffer(BaseBodyTag{}) { Init(); }

// The thread has to end in this body, while the maps and the mutex its step uses still exist;
// members are destroyed only afterwards.
MultiStreamBufferImp::~MultiStreamBufferImp() { m_thread.Exit(); }

void MultiStreamBufferImp::Init() {
    m_log.SetName("MultiStreamBufferImp");
    m_thread.SetOwner(this, "MultiStreamBufferImp");
    // Started last, since the first call may come within milliseconds and needs the owner and the
    // log name in place.
    m_thread.Start(0, true, kPeriodMs, kFirstCallMs);
}

bool MultiStreamBufferImp::Lock(int code) { return m_outer.Get() && m_outer.Get()->Lock(code); }
bool MultiStreamBufferImp::Unlock(int code) { return m_outer.Get() && m_outer.Get()->Unlock(code); }
bool MultiStreamBufferImp::Exit() { return m_thread.Exit(); }

BaseString MultiStreamBufferImp::NodeOf(TarqServiceObject& object) {
    return object.GetValue("targetNodeName").GetString();
}

bool MultiStreamBufferImp::ThreadCall(int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kThreadCallCode, m_log, "MultiStreamBufferImp::ThreadCall", kTimeout)) return false;
    // Starts as the current time, which caps the result. With now at 12:00:01 and objects at
    // 11:59:48 and 12:00:03, the outcome is 11:59:48; a date that does not parse is passed over.
    BaseTime fixed;
    for (auto& [name, object] : m_objects) {
        // Runs with m_mutex held. A step may call Insert, but it must not remove its own stream:
        // the re-entrant mutex would let it in, and erasing the current entry breaks this loop.
        object.ThreadCall(0);
        BaseTime objectFixed;
        if (objectFixed.SetString(object.GetValue("recordFixedDate").GetString(), 1) == 0 &&
            objectFixed.IsLess(fixed))
            fixed = objectFixed;
    }
    // With no objects the loop leaves the current time in place, and storing that would declare
    // data final that no object has vouched for.
    if (!m_objects.empty()) m_recordFixedDate = fixed;
    return true;
}

int MultiStreamBufferImp::AddStream(TarqServiceObject& object) {
    const BaseString node = NodeOf(object);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kAddStreamCode, m_log, "MultiStreamBufferImp::AddStream", kTimeout)) return kLockTimeout;
    // try_emplace leaves existing entries alone, so adding a node again keeps its waiting frames
    // and its first object.
    m_buffers.try_emplace(node);
    m_objects.try_emplace(node, object, kHandleReference);
    return 0;
}

int MultiStreamBufferImp::RemoveStream(TarqServiceObject& object) {
    const BaseString node = NodeOf(object);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRemoveStreamCode, m_log, "MultiStreamBufferImp::RemoveStream", kTimeout))
        return kLockTimeout;
    m_buffers.erase(node);
    m_objects.erase(node);
    return 0;
}

int MultiStreamBufferImp::Clear() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kClearCode, m_log, "MultiStreamBufferImp::Clear", kTimeout)) return kLockTimeout;
    for (auto& [name, buffer] : m_buffers) buffer.Clear();
    return 0;
}

int MultiStreamBufferImp::Insert(const BaseString& node, BaseTime& time, BaseMemoryBlock& block) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kInsertCode, m_log, "MultiStreamBufferImp::Insert", kTimeout)) return kLockTimeout;
    const auto found = m_buffers.find(node);
    if (found == m_buffers.end()) {
        m_log.Error(kInsertCode, "MultiStreamBufferImp::Insert", "SingleBuffer not found");
        return kRefused;
    }
    // Tested after the lookup, so an unknown node is refused and logged even while nobody
    // collects.
    if (!m_collecting) return 0;
    return found->second.Insert(time, block) ? 0 : kRefused;
}

void MultiStreamBufferImp::LogWindow(const char* what, BaseTime& from, BaseTime& to, BaseTime& contents) {
    // Spares building the text at the lower log levels; Collect calls this with the mutex held.
    if (m_log.GetLevel() <= kLogInfo) return;
    const std::string text = std::string(what) + " from:" + from.GetString(1).ToStdString() +
                             "  before:" + to.GetString(1).ToStdString() +
                             "  contents:" + contents.GetString(1).ToStdString();
    m_log.Debug(kCollectCode, "MultiStreamBufferImp::Collect", text.c_str());
}

int MultiStreamBufferImp::Collect(const BaseString& node, BaseTime& from, BaseTime& to, BaseTime& time,
                                  BaseMemoryBlock& block) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCollectCode, m_log, "MultiStreamBufferImp::Collect", "mutex timeout 1,"))
        return kLockTimeout;
    const auto found = m_buffers.find(node);
    if (found == m_buffers.end()) return kNoData;
    SingleBuffer& buffer = found->second;
    const SingleBuffer::Key begin = SingleBuffer::KeyOf(from);
    const SingleBuffer::Key end = SingleBuffer::KeyOf(to);
    BaseTime frameTime;
    BaseMemoryBlock frameBlock;
    // For the window 12:00:05.000 to 12:00:10.000, a frame at 12:00:04.999 is dropped and the loop
    // goes on, one at 12:00:05.000 is handed out, and one at 12:00:10.000 ends the search and
    // stays for the next window.
    while (buffer.Oldest(frameTime, frameBlock)) {
        const SingleBuffer::Key key = SingleBuffer::KeyOf(frameTime);
        if (begin <= key && key < end) {
            // Removed before the block is checked, so an entry without a block is reported once
            // and does not hold up the frames behind it.
            buffer.RemoveOldest();
            if (!frameBlock.IsValid()) {
                m_log.Debug(kCollectCode, "MultiStreamBufferImp::Collect", "Collection error");
                return kRefused;
            }
            time = frameTime;
            block.Assign(frameBlock);
            return 0;
        }
        // Frames inside the window have returned above, so a key not before begin lies at or past
        // the end.
        if (key >= begin) {
            LogWindow("Too Late!", from, to, frameTime);
            return kNoData;
        }
        LogWindow("Too Eary!", from, to, frameTime);
        buffer.RemoveOldest();
    }
    BaseTime none(0, 0, kHandleNull);
    LogWindow("No Data!", from, to, none);
    return kNoData;
}

int MultiStreamBufferImp::GetRecordFixedDate(BaseTime& time) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kFixedDateCode, m_log, "MultiStreamBufferImp::GetRecordFixedDate", kTimeout))
        return kLockTimeout;
    time = m_recordFixedDate;
    return 0;
}

int MultiStreamBufferImp::SetCollecting(bool collecting) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCollectingCode, m_log, "MultiStreamBufferImp::SetCollecting", kTimeout))
        return kLockTimeout;
    // The flag and the clearing share one hold of the mutex, so no Insert can slip a frame in
    // between them.
    m_collecting = collecting;
    if (!collecting)
        for (auto& [name, buffer] : m_buffers) buffer.Clear();
    return 0;
}
