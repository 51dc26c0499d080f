/*
 * Turns each entry heard into the lines due at that moment, using a fixed table of runs. Take
 * makes one pass that finds the entry's own run, flushes finished runs and picks a slot to reuse;
 * it then folds the entry or gives it a line. Ages are unsigned differences, so they stay right
 * across a tick wrap.
 */
#include "framework/base/BaseLogFold.h"

std::vector<BaseLogFold::Line> BaseLogFold::Take(int level, int code, const char* text, const char* text2,
                                                 uint32_t now) {
    std::vector<Line> lines;
    Run* same = nullptr;
    Run* oldest = &m_runs[0];
    for (Run& run : m_runs) {
        if (run.used && run.level == level && run.code == code && run.text == text && run.text2 == text2) same = &run;
        // This can be the entry's own run: heard at 0, 999 and 1999, it yields "repeated 1" here
        // and a plain line below.
        if (run.used && run.folded > 0 && now - run.heard >= kRepeatMs) lines.push_back(CountLine(run, now));
        // The first free place, else the run heard longest ago.
        if (oldest->used && (!run.used || now - run.heard > now - oldest->heard)) oldest = &run;
    }
    if (same && now - same->heard < kRepeatMs) {
        same->heard = now;
        ++same->folded;
        if (now - same->written >= kRunLineMs) lines.push_back(CountLine(*same, now));
        return lines;
    }
    if (!same) {
        same = oldest;
        // The pass above has flushed finished runs, so a count left here belongs to a live run and
        // would be lost with the slot.
        if (same->used && same->folded > 0) lines.push_back(CountLine(*same, now));
        same->used = true;
        same->level = level;
        same->code = code;
        same->text = text;
        same->text2 = text2;
    }
    same->heard = now;
    same->written = now;
    lines.push_back({level, code, text, text2});
    return lines;
}

std::vector<BaseLogFold::Line> BaseLogFold::Drain() {
    std::vector<Line> lines;
    for (Run& run : m_runs) {
        if (run.used && run.folded > 0) lines.push_back(CountLine(run, run.heard));
        run = Run{};
    }
    return lines;
}

BaseLogFold::Line BaseLogFold::CountLine(Run& run, uint32_t now) {
    Line line{run.level, run.code, run.text, run.text2 + "\trepeated " + std::to_string(run.folded)};
    run.folded = 0;
    run.written = now;
    return line;
}
