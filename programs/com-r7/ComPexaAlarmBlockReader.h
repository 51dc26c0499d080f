#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Cuts the status text that a device writes on its alarm port into blocks: a block ends with its
// first empty line ("\r\n\r\n"), and whatever follows in the same read starts the next block, so
// a read holding the end of one block and the start of another loses neither. Text that reaches
// kBlockLimit bytes without an empty line is discarded and the next bytes start afresh.
// One thread; each byte is searched about once.
class ComPexaAlarmBlockReader {
public:
    static constexpr size_t kBlockLimit = 1000000;
    static constexpr std::string_view kBlockEnd = "\r\n\r\n";

    using BlockHandler = std::function<void(std::string_view block)>;

    // Appends the bytes to the block being read and hands each complete block (its empty line
    // included) to `onBlock` in order. True when text was discarded at the limit.
    bool Add(const char* bytes, size_t length, const BlockHandler& onBlock);
    // Drops the unfinished block: the next bytes start a new one.
    void Clear() { m_text.clear(); }
    // True while an unfinished block waits for its empty line.
    bool Pending() const { return !m_text.empty(); }

private:
    std::string m_text;
};
