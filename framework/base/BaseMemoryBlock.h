#pragma once

#include <cstdint>

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseString.h"

// The byte buffer of every data path: an area of fixed capacity with a data window inside
// it. Operations read from the window's front and append behind its end; a block never
// grows, so an append that does not fit fails. Capacities come in eight size classes, and
// the handle's type index is the class index, so a block whose last reference goes returns
// to its class's pool in BaseMemoryBlockFactory.
//
// Each data operation is atomic under the block's data mutex (unless SetNoLock switched
// that off); Lock/Unlock take a separate object lock that owners use to make several
// operations one section. Without body the operations answer the defaults noted below.
class BaseMemoryBlock : public BaseHandle<BaseMemoryBlock> {
public:
    using Family = BaseHandle<BaseMemoryBlock>;

    static constexpr int kClassCount = 8;
    // Classes below this capacity take their areas from the private heap, the others from
    // virtual memory.
    static constexpr int kHeapLimit = 65536;
    static constexpr int kLargestClass = 4194304;

    // The capacity of class index 0..7; 0 for any other index.
    static int ClassCapacity(int index);
    // The first class whose capacity is at least size (0 for sizes up to 256, negative ones
    // included); -1 above 4194304 bytes.
    static int ClassOf(int size);
    // The capacity of size's class; 0 above 4194304 bytes.
    static int ClassSizeOf(int size);

    // An empty handle.
    BaseMemoryBlock();
    BaseMemoryBlock(const BaseMemoryBlock& h);
    BaseMemoryBlock(const BaseMemoryBlock& h, BaseHandleHow how);
    // kHandleNull: an empty handle; kHandleNewValue: a value handle, kHandleReference: a
    // reference handle, of a block taken from the pool of size's class. Above 4194304 bytes
    // the handle uses class 0 and gets a 256-byte block. Empty when the pool gives none.
    BaseMemoryBlock(int size, int ignored, BaseHandleHow how);
    BaseMemoryBlock(BaseMemoryBlock&& h) noexcept;

    // Deep copy into a new block of the source's class (area, window and tag).
    virtual BaseMemoryBlock& operator=(const BaseMemoryBlock& h);

    // When the other's capacity fits, copies its whole area and takes its window position
    // and length; otherwise copies its window, cut to this capacity, to the area start.
    // Copies the tag. Takes no lock of its own; reads the other through its locked getters.
    virtual void CopyFrom(BaseMemoryBlock& other);
    // The byte at index of the window; 0 (and "size over" logged) outside it. Always locks.
    virtual uint8_t GetAt(int index);
    // Start of the area; null without body or area.
    virtual uint8_t* GetTop();
    // Size of the area (0 without body, -1 when the data mutex times out).
    virtual int GetCapacity();
    // Start of the window.
    virtual uint8_t* GetData();
    // Length of the window (0 without body, -1 when the data mutex times out).
    virtual int GetSize();
    // Sets the window: null means the area start; the length is cut at the area end. An
    // address outside the area fails with "size over".
    virtual bool SetData(const uint8_t* address, int length);
    // Offset in the window of the first occurrence of the text's bytes; -1 when absent. An
    // empty text is found at 0. Costs up to window length x text length compares.
    virtual int Find(const BaseString& text);
    // Takes the window's first byte off the window; 0 for an empty window, 255 without body.
    virtual uint8_t GetChar();
    // Appends one byte behind the window; false ("size over") when it does not fit.
    virtual bool AddChar(uint8_t byte);
    // Appends the text's bytes (without terminator); false ("size over") when they do not fit.
    virtual bool Add(const BaseString& text);
    // Appends length bytes from the front of the other's window and removes them there;
    // moving the whole window resets the other's to its area start. false ("MoveData size
    // error") when they do not fit here or the other holds fewer.
    virtual bool MoveData(BaseMemoryBlock& other, int length);
    // The same without changing the other.
    virtual bool CopyData(BaseMemoryBlock& other, int length);
    // Writes the window to the file (created or truncated). false on any failure.
    virtual bool SaveFile(const char* fileName);
    // A new reference block holding the file's contents in its window, followed by a zero
    // byte; empty when the file cannot be read, is empty, or does not fit in the largest
    // class (4194303 bytes at most). Reads the whole file.
    virtual BaseMemoryBlock LoadFile(const char* fileName);
    // When the logger's level is above 5, passes the window's address, length, capacity and
    // first and last four bytes to the logger's TRACE entry with the text.
    virtual void Dump(BaseLog& log, const BaseString& text);
    // true: the data operations (but GetAt) skip the data mutex. Answers true.
    virtual bool SetNoLock(bool noLock);
    // A number the owner attaches to the block; -1 for none.
    virtual void SetTag(int tag);
    virtual int GetTag() const;

protected:
    explicit BaseMemoryBlock(BaseBodyTag) : Family(BaseBodyTag{}) {}
};
