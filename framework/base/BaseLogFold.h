#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The repeats a logger folds. An entry (level, code and both texts) that comes again less than
// kRepeatMs after its previous occurrence gets no line of its own: the repeats of such a run are
// counted and written as one line of the entry whose second text is followed by a tab and
// "repeated " N, N being the occurrences since the entry's previous line. A run's count line is
// written when the logger's next entry finds the run over (no repeat for kRepeatMs) or when the
// table is drained, and while a run goes on at most once per kRunLineMs, so that an entry repeated
// without end writes about one line a minute. The table remembers the kEntries entries heard
// last; a new entry takes the place of the one heard longest ago, whose count line comes first.
// Not thread-safe: its logger guards it. A call compares the entry with each remembered one and
// copies its texts when it gets a line of its own.
class BaseLogFold {
public:
    static constexpr uint32_t kRepeatMs = 1000;
    static constexpr uint32_t kRunLineMs = 60000;
    static constexpr size_t kEntries = 8;

    struct Line {
        int level;
        int code;
        std::string text;
        std::string text2;
    };

    // The lines to write for one entry heard at tick `now` (milliseconds, wrapping), in order: the
    // count lines of the runs that are over, then the entry's own line (plain, or its run's count
    // line once kRunLineMs have passed since the run's previous line) unless it is folded.
    std::vector<Line> Take(int level, int code, const char* text, const char* text2, uint32_t now);
    // The count lines of every run with repeats not yet written; the table is then empty.
    std::vector<Line> Drain();

private:
    struct Run {
        bool used = false;
        int level = 0;
        int code = 0;
        std::string text;
        std::string text2;
        uint32_t heard = 0;    // tick of the last occurrence
        uint32_t written = 0;  // tick of the last line
        int folded = 0;        // occurrences since the last line
    };

    // The run's count line; its count starts again.
    static Line CountLine(Run& run, uint32_t now);

    std::array<Run, kEntries> m_runs;
};
