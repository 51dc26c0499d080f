/*
 * Runs the sink with the setting absent and then set to 1, capturing standard error both times.
 * The second sink is built only after the value is written, because the setting is read at
 * construction.
 */
#include "framework/base/BaseLogWriterDebugWin.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "framework/base/BaseRegistryValue.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

TEST(BaseLogWriterDebugWinTest, WritesToStandardErrorOnlyWhenTheSettingAsks) {
    platform::ScopedMachineRoot root;
    {
        BaseLogWriterDebugWin silent(0);
        EXPECT_FALSE(silent.IsEnabled());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(silent.Write(3, 1, 2, "a", "b"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
        .WriteDword("debugOutput", 1);
    BaseLogWriterDebugWin sink(0);
    EXPECT_TRUE(sink.IsEnabled());
    EXPECT_TRUE(sink.SetPath("ignored", 0, 0, 0));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sink.Write(3, 1, 2, "a", "b"));
    // Level 8 has no word and null texts count as empty, so this line ends in "[](-1.0): " with
    // nothing behind the separating space.
    EXPECT_TRUE(sink.Write(8, -1, 0, nullptr, nullptr));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(output, std::regex(R"(\d\d:\d\d\.\d{3}\[WARN\]\(1\.2\):a b\n)"
                                                    R"(\d\d:\d\d\.\d{3}\[\]\(-1\.0\): \n)")))
        << output;
}

}  // namespace
