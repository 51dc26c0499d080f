#pragma once

#include <cstdint>

namespace platform {

// Places the calling thread on the processors of a mask (one bit per processor, the first 64, as
// ProcessAffinityMask gives them) while it lives, and puts it back on the ones it had. Threads it
// starts meanwhile inherit the placement and keep it. For benches that compare two runs whose
// threads must sit on the processors alike. IsPlaced tells whether the system took the mask.
class ThreadPlacement {
public:
    explicit ThreadPlacement(uint64_t mask);
    ~ThreadPlacement();
    ThreadPlacement(const ThreadPlacement&) = delete;
    ThreadPlacement& operator=(const ThreadPlacement&) = delete;

    bool IsPlaced() const { return m_placed; }

private:
    uint64_t m_previous = 0;
    bool m_placed = false;
};

}  // namespace platform
