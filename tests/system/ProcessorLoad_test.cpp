// The processor-load monitor against the machine: with one busy process per processor this test may
// use, the load the system information reports agrees with the load this test reads from /proc/stat.

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/base/UtilSystemInfo.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/ProcessPriority.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

struct Times {
    unsigned long long busy = 0, all = 0;
};

// The first line of /proc/stat read by this test's own parser: busy is all but idle and iowait.
Times ReadTimes() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    Times times;
    unsigned long long field[8] = {};
    for (unsigned long long& value : field) in >> value;
    for (int i = 0; i < 8; ++i) times.all += field[i];
    times.busy = times.all - field[3] - field[4];
    return times;
}

// The processors of the whole machine, as /proc/stat lists them.
int Processors() {
    std::ifstream in("/proc/stat");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 3 && line.starts_with("cpu") && line[3] >= '0' && line[3] <= '9') ++count;
    }
    return count;
}

TEST(ProcessorLoadTest, ReportedLoadOfABusyMachineAgreesWithProcStat) {
    platform::ScopedMachineRoot root;
    BaseTestTables tables;
    BaseLogTestTables logTables;
    BaseMemoryBlockTestTable blocks;
    BaseThreadTestTable threads;
    UtilSystemInfoTestTable systemInfo;
    UtilSystemInfo info(0, 0);

    // One busy child per processor this process may use: on a machine whose processors are not
    // all ours those keep only our share busy, and the load reported is the whole machine's.
    const int usable = std::popcount(platform::ProcessAffinityMask());
    const int machine = Processors();
    std::vector<std::unique_ptr<platform::ChildProcess>> busy;
    for (int i = 0; i < usable; ++i) {
        busy.push_back(std::make_unique<platform::ChildProcess>());
        ASSERT_TRUE(busy.back()->Start({"/bin/sh", "-c", "while :; do :; done"}));
    }
    EXPECT_EQ(info.GetCpuTime(), 0);  // starts the monitor; no sample yet
    platform::SleepMilliseconds(1600);  // the ring holds six samples of the busy machine now
    const Times before = ReadTimes();
    platform::SleepMilliseconds(1200);  // the six samples the load is made of
    const Times after = ReadTimes();
    const int reported = info.GetCpuTime();
    busy.clear();  // killed and reaped

    ASSERT_GT(after.all, before.all);
    const int measured = static_cast<int>(100 * (after.busy - before.busy) / (after.all - before.all));
    EXPECT_GE(reported, 80 * usable / machine) << usable << " of " << machine << " processors kept busy";
    EXPECT_LE(std::abs(reported - measured), 10) << "reported " << reported << ", measured " << measured;
    EXPECT_GE(info.GetWorkRatio(false), 5);
}

}  // namespace
