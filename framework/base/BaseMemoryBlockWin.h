#pragma once

#include <atomic>
#include <cstdint>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"

// The memory-block body: an area of its class's capacity, from the private heap below
// 65536 bytes and from virtual memory above, zero-filled when new. Invariant:
// m_top <= m_data and m_data + m_size <= m_top + m_capacity. An area that could not be
// had leaves capacity 0, and every append fails.
class BaseMemoryBlockWin : public BaseMemoryBlock {
public:
    // A block of the class of size; capacity 0 above 4194304 bytes, which have no class.
    explicit BaseMemoryBlockWin(int size);
    ~BaseMemoryBlockWin() override;

    using BaseMemoryBlock::operator=;

    // The object lock (not the data mutex); false without it or on time-out.
    bool Lock(int code) override;
    bool Unlock(int code) override;

    // A new block of this block's class; the argument is ignored.
    BaseMemoryBlock* NewInstance(int argument) override;
    // A block of the same class from its pool, holding this one's area, window position and
    // length (not the tag); null when none can be had.
    BaseMemoryBlock* CloneInstance() override;
    // Window at the area start with length 0, locking on, tag -1; the bytes stay. true.
    bool InitInstance() override;

    void CopyFrom(BaseMemoryBlock& other) override;
    uint8_t GetAt(int index) override;
    uint8_t* GetTop() override;
    int GetCapacity() override;
    uint8_t* GetData() override;
    int GetSize() override;
    bool SetData(const uint8_t* address, int length) override;
    int Find(const BaseString& text) override;
    uint8_t GetChar() override;
    bool AddChar(uint8_t byte) override;
    bool Add(const BaseString& text) override;
    bool MoveData(BaseMemoryBlock& other, int length) override;
    bool CopyData(BaseMemoryBlock& other, int length) override;
    bool SaveFile(const char* fileName) override;
    BaseMemoryBlock LoadFile(const char* fileName) override;
    void Dump(BaseLog& log, const BaseString& text) override;
    bool SetNoLock(bool noLock) override;
    void SetTag(int tag) override;
    int GetTag() const override;

private:
    class DataLock;

    // Appends length bytes from the front of the other's window; removes them there when
    // `move`. Shared by MoveData and CopyData.
    bool TakeFrom(BaseMemoryBlock& other, int length, bool move, const char* where);
    // Appends bytes behind the window under the data mutex (site code).
    bool Append(const uint8_t* bytes, size_t length, int code, const char* where);
    bool FitsBehindWindow(size_t length) const;

    BaseMutexRef m_mutex;
    BaseLog m_log;
    BaseMutexRef m_lock;
    uint8_t* m_top = nullptr;
    unsigned m_capacity = 0;
    uint8_t* m_data = nullptr;
    unsigned m_size = 0;
    int m_requestSize;
    int m_classSize;
    std::atomic<bool> m_noLock{false};
    std::atomic<int> m_tag{-1};
};
