/*
 * Checks the folding table by playing scripted steps into a new BaseLogFold and comparing the text
 * of all the lines it returns, in order. Ticks are given by the steps, so no clock is involved and
 * a minute-long run takes no waiting. Repeats still folded when a script ends do not show up in
 * the result.
 */
#include "framework/base/BaseLogFold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One entry heard at a tick, or (drain) the table drained then.
struct Step {
    uint32_t tick;
    const char* text;
    const char* text2 = "";
    int level = 5;
    int code = 1;
    // When set, the step calls Drain and its tick and texts are ignored.
    bool drain = false;
};

// The lines written, as "level code text|text2".
std::vector<std::string> Written(const std::vector<Step>& steps) {
    BaseLogFold fold;
    std::vector<std::string> written;
    for (const Step& step : steps) {
        const std::vector<BaseLogFold::Line> lines =
            step.drain ? fold.Drain() : fold.Take(step.level, step.code, step.text, step.text2, step.tick);
        for (const BaseLogFold::Line& line : lines)
            written.push_back(std::to_string(line.level) + " " + std::to_string(line.code) + " " + line.text + "|" +
                              line.text2);
    }
    return written;
}

// Both ends are included when the step divides the span: 0 to 120000 by 500 gives 241 entries.
std::vector<Step> Every(uint32_t from, uint32_t to, uint32_t step, const char* text) {
    std::vector<Step> steps;
    for (uint32_t tick = from; tick <= to; tick += step) steps.push_back({tick, text});
    return steps;
}

TEST(BaseLogFoldTest, RepeatsWithinASecondBecomeOneLineWithTheirCount) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> written;
    };
    // The 241 entries come out as one plain line at 0, then 120 repeats at 60000 and 120 at
    // 120000. Nothing is pending when "b" arrives 400 ms later, so it brings no third count.
    std::vector<Step> endless = Every(0, 120000, 500, "a");
    endless.push_back({120400, "b"});
    // Some cases sit on an edge. A gap of 999 ms folds while 1000 ms ends the run. In the eviction
    // case e0 is heard again at tick 9, which leaves e1, last heard at 2, as the oldest of eight
    // when e8 needs a place. In the wrap case 0xFFFFFE00 to 0x00000100 is 768 ms and folds; "b"
    // comes 256 ms later, too early for the count, and "c" comes 1280 ms after the last "a" and
    // brings it.
    const std::vector<Case> cases = {
        {"the run's count comes with the next entry once the run is over",
         {{0, "a"}, {500, "a"}, {900, "a"}, {2000, "b", "x"}},
         {"5 1 a|", "5 1 a|\trepeated 2", "5 1 b|x"}},
        {"a second without a repeat ends the run; the entry then gets a line of its own",
         {{0, "a"}, {999, "a"}, {1999, "a"}, {2500, "a"}, {3499, "a"}},
         {"5 1 a|", "5 1 a|\trepeated 1", "5 1 a|"}},
        {"a run without end writes its count once a minute",
         endless,
         {"5 1 a|", "5 1 a|\trepeated 120", "5 1 a|\trepeated 120", "5 1 b|"}},
        {"level, code and either text make another entry",
         {{0, "a", "x"}, {1, "a", "x", 3}, {2, "a", "x", 5, 2}, {3, "b", "x"}, {4, "a", "y"}, {5, "a", "x"}},
         {"5 1 a|x", "3 1 a|x", "5 2 a|x", "5 1 b|x", "5 1 a|y"}},
        {"entries that take turns fold each; a drain writes every count",
         {{0, "a"}, {1, "b"}, {500, "a"}, {501, "b"}, {900, "a"}, {0, "", "", 5, 1, true}, {950, "a"}},
         {"5 1 a|", "5 1 b|", "5 1 a|\trepeated 2", "5 1 b|\trepeated 1", "5 1 a|"}},
        {"a new entry takes the place of the one heard longest ago, whose count comes first",
         {{0, "e0"}, {1, "e1"}, {2, "e1"}, {3, "e2"}, {4, "e3"}, {5, "e4"}, {6, "e5"}, {7, "e6"}, {8, "e7"},
          {9, "e0"}, {10, "e8"}, {11, "e0"}},
         {"5 1 e0|", "5 1 e1|", "5 1 e2|", "5 1 e3|", "5 1 e4|", "5 1 e5|", "5 1 e6|", "5 1 e7|",
          "5 1 e1|\trepeated 1", "5 1 e8|"}},
        {"the tick may wrap within a run",
         {{0xFFFFFE00u, "a"}, {0x00000100u, "a"}, {0x00000200u, "b"}, {0x00000600u, "c"}},
         {"5 1 a|", "5 1 b|", "5 1 a|\trepeated 1", "5 1 c|"}},
        {"the count of a run cut short by a later drain is kept",
         {{0, "a"}, {10, "a"}, {5000, "", "", 5, 1, true}},
         {"5 1 a|", "5 1 a|\trepeated 1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Written(c.steps), c.written) << c.name;
}

}  // namespace
