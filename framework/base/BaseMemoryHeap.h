#pragma once

#include <cstddef>

// The process's private heap for the areas of the small block classes: it exists from the
// first small area to the return of the last one, and is made again (reading "heapSize"
// again) by the next. Areas come from malloc; the heap keeps the count of small areas and
// its initial size, the registry value "heapSize" under the program's settings key in MB
// (4 when missing, clamped to 2..256, read as a signed number).
//
// Counting, making the heap and ending it are one critical section under one process-wide
// lock, held briefly per area.
class BaseMemoryHeap {
public:
    static constexpr int kDefaultMegabytes = 4;
    static constexpr int kMinMegabytes = 2;
    static constexpr int kMaxMegabytes = 256;

    // Counts one more small area, making the heap when there is none, and answers a
    // zero-filled area of bytes; null when memory runs out or bytes is 0 (still counted).
    static void* Allocate(size_t bytes);
    // Gives back an area of Allocate (null for one that could not be had) and counts one
    // area less; the last one ends the heap.
    static void Free(void* area);

    // The heap's initial size in bytes; 0 while there is no heap.
    static size_t InitialSize();
    // The number of small areas counted.
    static int AreaCount();
};
