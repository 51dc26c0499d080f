#include "framework/client/CameraServiceObjectEventControl.h"

#include <gtest/gtest.h>

#include "framework/base/BaseLog.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/ScopedMachineRoot.h"

namespace {

TEST(CameraServiceObjectEventControlTest, DropsEveryEntryUntilASessionCanBeStarted) {
    platform::ScopedMachineRoot root;
    BaseTestTables tables;
    BaseLogTestTables logTables;
    BaseFactoryEntry<RecordingLogWriter> file(false, 0, 1, 0);
    BaseFactoryEntry<CameraServiceObjectEventControl> events(false, 0, 2, 0);
    ASSERT_EQ(events.GetTypeIndex(), 2);
    BaseLogWriter* sink = BaseLogWriterFactory::Instance()->GetPrototype(2);
    EXPECT_TRUE(sink->SetPath("tarq.test", 0, 0, 0));
    EXPECT_FALSE(sink->Write(3, 0, 1, "/string/service/com/serialUnauthorized", "cam"));
    EXPECT_FALSE(sink->Lock(0));
    EXPECT_FALSE(sink->Exit());

    // A logger with an event point still writes its file line.
    BaseLog log;
    log.SetName("Pointed");
    log.SetEventLog("cam", 1);
    EXPECT_TRUE(log.Warn(0, "/string/service/com/serialUnauthorized", ""));
    EXPECT_EQ(RecordingLogWriter::At(1)->Entries().size(), 2u);
}

}  // namespace
