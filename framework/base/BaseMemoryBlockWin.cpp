/*
 * Keeps bytes in an area of fixed capacity, with a window marking the part in use: appends write
 * behind the window, reads take bytes off its front, and the room freed in front counts again only
 * once the window is set back. Data operations take the data mutex through a guard on the stack;
 * the object lock is a separate mutex that none of them touch. Blocks exchange bytes through each
 * other's public getters. Saving and loading turn file exceptions into log entries, and loading
 * fills a new block instead of this one.
 */
#include "framework/base/BaseMemoryBlockWin.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseMemoryHeap.h"
#include "platform/File.h"
#include "platform/VirtualMemory.h"

// Holds the data mutex for one data operation, unless the block's no-lock flag is set (and
// the operation is not one that always locks). A time-out is logged with the site code and
// the holder's code.
class BaseMemoryBlockWin::DataLock {
public:
    // With the flag set, Ok() is true although no mutex was taken, so the user of such a block
    // must keep other threads away from it.
    DataLock(BaseMemoryBlockWin& block, int code, const char* where, bool always = false)
        : m_lock(block.m_mutex) {
        if (!always && block.m_noLock.load(std::memory_order_relaxed)) {
            m_ok = true;
            return;
        }
        m_ok = m_lock.Lock(code, block.m_log, where);
    }
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    bool Ok() const { return m_ok; }

private:
    BaseLock m_lock;
    bool m_ok = false;
};

// The class size, not the requested one, picks the allocator: 3000 becomes 8192 and comes from the
// heap, 20000 becomes 65536 and comes from virtual memory. The requested size is kept for making
// further blocks of the same class.
BaseMemoryBlockWin::BaseMemoryBlockWin(int size)
    : BaseMemoryBlock(BaseBodyTag{}), m_requestSize(size), m_classSize(ClassSizeOf(size)) {
    const size_t bytes = static_cast<size_t>(m_classSize);
    if (m_classSize < kHeapLimit) {
        m_top = static_cast<uint8_t*>(BaseMemoryHeap::Allocate(bytes));
        // A size without a class asks for 0 bytes, so a null result is no allocation error then.
        if (!m_top && bytes > 0) m_log.Fatal(0, "BaseMemoryBlockWin", "HeapAlloc error", m_classSize);
    } else {
        m_top = static_cast<uint8_t*>(platform::CommitVirtualMemory(bytes));
        if (!m_top) m_log.Fatal(0, "BaseMemoryBlockWin", "VirtualAlloc error", m_classSize);
    }
    m_capacity = m_top ? static_cast<unsigned>(bytes) : 0;
    m_data = m_top;
}

// Must take the same branch as the constructor. The capacity would not do for this test: it is 0
// after a failed virtual memory request.
BaseMemoryBlockWin::~BaseMemoryBlockWin() {
    if (m_classSize < kHeapLimit)
        BaseMemoryHeap::Free(m_top);
    else
        platform::ReleaseVirtualMemory(m_top, static_cast<size_t>(m_classSize));
}

bool BaseMemoryBlockWin::Lock(int code) { return m_lock.Get() ? m_lock.Get()->Lock(code) : false; }

bool BaseMemoryBlockWin::Unlock(int code) { return m_lock.Get() ? m_lock.Get()->Unlock(code) : false; }

// Null only when the object itself gets no memory; if just its area fails, the result is a block
// of capacity 0.
BaseMemoryBlock* BaseMemoryBlockWin::NewInstance(int) {
    return new (std::nothrow) BaseMemoryBlockWin(m_requestSize);
}

BaseMemoryBlock* BaseMemoryBlockWin::CloneInstance() {
    Factory* table = Factory::Instance();
    // A size without a class gives a negative index, which is raised to class 0.
    const int index = std::max(ClassOf(m_requestSize), 0);
    BaseMemoryBlock* clone = table ? table->Create(index, m_requestSize) : nullptr;
    if (!clone) return nullptr;
    clone->CopyFrom(*this);
    // Has to follow CopyFrom, which brings the other block's tag along.
    clone->SetTag(-1);
    return clone;
}

bool BaseMemoryBlockWin::InitInstance() {
    m_data = m_top;
    m_size = 0;
    // A block whose last user switched locking off would otherwise stay unlocked for the next one.
    m_noLock.store(false, std::memory_order_relaxed);
    m_tag.store(-1, std::memory_order_relaxed);
    return true;
}

// Each getter locks the other block separately and this block's own mutex is not taken, so the
// caller must keep both from changing during the copy.
void BaseMemoryBlockWin::CopyFrom(BaseMemoryBlock& other) {
    uint8_t* otherTop = other.GetTop();
    uint8_t* otherData = other.GetData();
    const int otherCapacity = other.GetCapacity();
    const int otherSize = other.GetSize();
    if (otherCapacity < 0 || otherSize < 0) return;  // the other's mutex timed out (logged there)
    if (static_cast<unsigned>(otherCapacity) <= m_capacity) {
        // The whole area is copied, bytes outside the window included, so the window can keep its
        // offset: one that began at byte 1 begins at byte 1 here too.
        if (otherCapacity > 0) std::memmove(m_top, otherTop, static_cast<size_t>(otherCapacity));
        m_data = m_top + (otherData - otherTop);
        m_size = static_cast<unsigned>(otherSize);
    } else {
        // The other area is too large, so only its window is taken, cut to this capacity and
        // placed at the start: a window of 299 bytes leaves its first 256 in a block of 256.
        const unsigned length = std::min(static_cast<unsigned>(otherSize), m_capacity);
        if (length > 0) std::memmove(m_top, otherData, length);
        m_data = m_top;
        m_size = length;
    }
    m_tag.store(other.GetTag(), std::memory_order_relaxed);
}

uint8_t BaseMemoryBlockWin::GetAt(int index) {
    DataLock lock(*this, 20, "BaseMemoryBlockWin::GetAt", true);
    if (!lock.Ok()) return 0;
    // The index counts from the window start, not the area start. The result 0 may also be a
    // stored byte; only the log tells them apart.
    if (index < 0 || static_cast<unsigned>(index) >= m_size) {
        m_log.Error(0, "BaseMemoryBlockWin::GetAt", "size over", index);
        return 0;
    }
    return m_data[index];
}

// The mutex covers reading the pointer, not later use of the bytes behind it.
uint8_t* BaseMemoryBlockWin::GetTop() {
    DataLock lock(*this, 8, "BaseMemoryBlockWin::GetTop");
    return lock.Ok() ? m_top : nullptr;
}

int BaseMemoryBlockWin::GetCapacity() {
    DataLock lock(*this, 9, "BaseMemoryBlockWin::GetCapacity");
    return lock.Ok() ? static_cast<int>(m_capacity) : -1;
}

uint8_t* BaseMemoryBlockWin::GetData() {
    DataLock lock(*this, 10, "BaseMemoryBlockWin::GetData");
    return lock.Ok() ? m_data : nullptr;
}

// The -1 of a time-out differs from an empty window's 0; CopyFrom, TakeFrom and SaveFile rely on
// that.
int BaseMemoryBlockWin::GetSize() {
    DataLock lock(*this, 11, "BaseMemoryBlockWin::GetSize");
    return lock.Ok() ? static_cast<int>(m_size) : -1;
}

bool BaseMemoryBlockWin::SetData(const uint8_t* address, int length) {
    DataLock lock(*this, 12, "BaseMemoryBlockWin::SetData");
    if (!lock.Ok()) return false;
    const uintptr_t top = reinterpret_cast<uintptr_t>(m_top);
    const uintptr_t start = address ? reinterpret_cast<uintptr_t>(address) : top;
    // Compared as integers, since the address may lie outside this area. The area's end itself is
    // allowed and gives an empty window.
    if (!m_top || start < top || start > top + m_capacity) {
        m_log.Error(0, "BaseMemoryBlockWin::SetData", "size over", length);
        return false;
    }
    const unsigned offset = static_cast<unsigned>(start - top);
    // A negative length, as the unsigned count it stands for, reaches past the area end.
    const unsigned room = m_capacity - offset;
    m_data = m_top + offset;
    // With capacity 256, a start at offset 200 and length 100, the window gets the 56 bytes that
    // are left.
    m_size = length < 0 ? room : std::min(static_cast<unsigned>(length), room);
    return true;
}

int BaseMemoryBlockWin::Find(const BaseString& text) {
    DataLock lock(*this, 13, "BaseMemoryBlockWin::Find");
    if (!lock.Ok()) return -1;
    const char* bytes = text.GetStringPtr();
    const int length = bytes ? text.GetLength() : 0;
    if (static_cast<unsigned>(length) > m_size) return -1;
    // Tested after the length check, which 0 passes, so an empty text is found at 0 even in an
    // empty window.
    if (length == 0) return 0;
    const uint8_t* pattern = reinterpret_cast<const uint8_t*>(bytes);
    const uint8_t* found = std::search(m_data, m_data + m_size, pattern, pattern + length);
    return found == m_data + m_size ? -1 : static_cast<int>(found - m_data);
}

// An empty window gives 0 without a log entry, so callers check GetSize to tell it from a zero
// byte.
uint8_t BaseMemoryBlockWin::GetChar() {
    DataLock lock(*this, 14, "BaseMemoryBlockWin::GetChar");
    if (!lock.Ok() || m_size == 0) return 0;
    const uint8_t byte = *m_data;
    ++m_data;
    --m_size;
    return byte;
}

bool BaseMemoryBlockWin::AddChar(uint8_t byte) { return Append(&byte, 1, 15, "BaseMemoryBlockWin::AddChar"); }

bool BaseMemoryBlockWin::Add(const BaseString& text) {
    const char* bytes = text.GetStringPtr();
    // A text without a pointer counts as empty, and appending it succeeds when the lock is had.
    const size_t length = bytes ? static_cast<size_t>(text.GetLength()) : 0;
    return Append(reinterpret_cast<const uint8_t*>(bytes), length, 16, "BaseMemoryBlockWin::Add");
}

// All or nothing: bytes that do not fit whole leave the window unchanged. The code and name passed
// in make the log show the public method.
bool BaseMemoryBlockWin::Append(const uint8_t* bytes, size_t length, int code, const char* where) {
    DataLock lock(*this, code, where);
    if (!lock.Ok()) return false;
    if (!FitsBehindWindow(length)) {
        m_log.Error(0, where, "size over");
        return false;
    }
    // memcpy must not get a null pointer even for 0 bytes.
    if (length > 0) std::memcpy(m_data + m_size, bytes, length);
    m_size += static_cast<unsigned>(length);
    return true;
}

// Call with the data mutex held. The window never passes the area end, so the subtraction cannot
// wrap, whereas adding length to end could. With capacity 256, a window of 6 bytes at offset 250
// has no room behind it, although 250 bytes lie free in front.
bool BaseMemoryBlockWin::FitsBehindWindow(size_t length) const {
    const size_t end = static_cast<size_t>(m_data - m_top) + m_size;
    return length <= m_capacity - end;
}

bool BaseMemoryBlockWin::MoveData(BaseMemoryBlock& other, int length) {
    return TakeFrom(other, length, true, "BaseMemoryBlockWin::MoveData");
}

bool BaseMemoryBlockWin::CopyData(BaseMemoryBlock& other, int length) {
    return TakeFrom(other, length, false, "BaseMemoryBlockWin::CopyData");
}

// This block's mutex stays held while the other's getters and SetData take theirs.
bool BaseMemoryBlockWin::TakeFrom(BaseMemoryBlock& other, int length, bool move, const char* where) {
    DataLock lock(*this, 17, where);
    if (!lock.Ok()) return false;
    uint8_t* from = other.GetData();
    const int available = other.GetSize();
    // The negative length is ruled out first, since the cast to size_t would make it huge.
    if (length < 0 || available < 0 || length > available || !FitsBehindWindow(static_cast<size_t>(length))) {
        m_log.Error(0, where, "MoveData size error", length);
        return false;
    }
    // memmove: the other may be this very block.
    if (length > 0) std::memmove(m_data + m_size, from, static_cast<size_t>(length));
    m_size += static_cast<unsigned>(length);
    if (move) {
        // Taking everything sets the other's window back to its area start, which frees its full
        // capacity. Taking 4 of 10 bytes only moves the window on by 4 and leaves 6.
        if (length == available)
            other.SetData(nullptr, 0);
        else
            other.SetData(from + length, available - length);
    }
    return true;
}

bool BaseMemoryBlockWin::SaveFile(const char* fileName) {
    const char* where = "BaseMemoryBlockWin::SaveFile";
    if (!fileName) {
        m_log.Error(0, where, "No file name");
        return false;
    }
    const int size = GetSize();
    // Names the step under way, so that one handler can log whichever step threw.
    const char* failure = "CreateFile error";
    try {
        platform::File file(fileName, platform::File::Mode::kWrite);
        failure = "WriteFile error";
        if (size > 0) file.Write(GetData(), static_cast<size_t>(size));
        file.Close();  // a failed flush is a failed write
    } catch (const platform::FileError&) {
        m_log.Error(0, where, failure);
        return false;
    }
    // A size of -1 means the window could not be read; the file has been created by then, but the
    // save still counts as failed.
    if (size >= 0) return true;
    m_log.Error(0, where, "WriteFile error");
    return false;
}

// Uses nothing of this block but its log. Each failure is logged here or by the block that caused
// it, and gives an empty handle.
BaseMemoryBlock BaseMemoryBlockWin::LoadFile(const char* fileName) {
    const char* where = "BaseMemoryBlockWin::LoadFile";
    if (!fileName) {
        m_log.Error(0, where, "CreateFile error");
        return BaseMemoryBlock();
    }
    const char* failure = "CreateFile error";
    try {
        // Only a regular file: a folder fails as on Windows, and a pipe would block the open.
        platform::File file(fileName, platform::File::Mode::kRead);
        failure = "FileSize error";
        const int64_t size = file.Length();
        // The contents and the zero byte behind them must fit in the largest class.
        if (size >= static_cast<int64_t>(kLargestClass)) {
            m_log.Error(0, where, "size over", static_cast<int>(std::min<int64_t>(size, INT_MAX)));
            return BaseMemoryBlock();
        }
        // Copying a reference handle shares the block, so returning it does not copy the contents.
        BaseMemoryBlock block(static_cast<int>(size) + 1, 0, kHandleReference);
        uint8_t* top = block.GetTop();
        const int capacity = block.GetCapacity();
        if (!top || capacity < 1) return BaseMemoryBlock();
        failure = "ReadFile error";
        const size_t room = static_cast<size_t>(capacity) - 1;
        const size_t count = file.Read(top, room);
        // A file that grew past the block since its size was read would come back cut short.
        uint8_t beyond = 0;
        // Only a completely filled block needs the probe. A 255-byte file fills the room of a
        // 256-byte block and the probe finds nothing; a 10-byte file that grew to 100 still fits
        // and loads whole.
        const bool more = count == room && file.Read(&beyond, 1) == 1;
        if (count == 0) {
            m_log.Error(0, where, "ReadFile no data");
            return BaseMemoryBlock();
        }
        if (more) {
            m_log.Error(0, where, "size over", capacity);
            return BaseMemoryBlock();
        }
        block.SetData(top, static_cast<int>(count));
        // Within the area because count is at most capacity - 1, and outside the window, so
        // GetSize gives the file's length.
        top[count] = 0;
        return block;
    } catch (const platform::FileError&) {
        m_log.Error(0, where, failure);
        return BaseMemoryBlock();
    }
}

void BaseMemoryBlockWin::Dump(BaseLog& log, const BaseString& text) {
    // Leaves before any read, as the GetAt calls below can log errors of their own.
    if (log.GetLevel() <= kLogInfo) return;
    uint8_t* data = GetData();
    const int size = GetSize();
    const int capacity = GetCapacity();
    // In a window under 4 bytes some of these fall outside: with 2 bytes, indexes 2, 3, -2 and -1
    // each log an error and show as 00. From 4 to 7 bytes the two groups overlap.
    const int at[8] = {0, 1, 2, 3, size - 4, size - 3, size - 2, size - 1};
    unsigned bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = GetAt(at[i]);
    char line[160];
    std::snprintf(line, sizeof line, "%" PRIXPTR "h:%d:%d:%02x %02x %02x %02x ... %02x %02x %02x %02x",
                  reinterpret_cast<uintptr_t>(data), size, capacity, bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5], bytes[6], bytes[7]);
    log.Trace(0, text, line);
}

// Operations already under way are not affected; each reads the flag once, when it starts.
bool BaseMemoryBlockWin::SetNoLock(bool noLock) {
    m_noLock.store(noLock, std::memory_order_relaxed);
    return true;
}

// The tag is atomic and needs no data mutex, but the relaxed order means that seeing a new tag
// says nothing about the block's bytes.
void BaseMemoryBlockWin::SetTag(int tag) { m_tag.store(tag, std::memory_order_relaxed); }

int BaseMemoryBlockWin::GetTag() const { return m_tag.load(std::memory_order_relaxed); }
