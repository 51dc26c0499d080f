/*
 * Drives the machine root through the real environment variable: each step sets or clears it,
 * reloads and compares. The fixture puts the variable back afterwards, because it and the cached
 * root are shared by the whole process.
 */
#include "platform/MachineRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {
namespace {

// Saves TARQ_ROOT and restores it (and the machine root) after each test.
class MachineRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = getenv("TARQ_ROOT")) m_saved = value;
    }
    void TearDown() override {
        if (m_saved) {
            setenv("TARQ_ROOT", m_saved->c_str(), 1);
        } else {
            unsetenv("TARQ_ROOT");
        }
        // Has to follow the restoring above, as it reads the variable again.
        ReloadMachineRoot();
    }

private:
    // Without a value when the variable was unset, which is kept apart from an empty one.
    std::optional<std::string> m_saved;
};

// The "x/.." case is resolved by text alone, so no such folder has to exist.
TEST_F(MachineRootTest, TakesTheEnvironmentMadeAbsoluteWithADefault) {
    const auto cwd = std::filesystem::current_path();
    struct {
        const char* value;  // nullptr: unset
        std::filesystem::path expected;
    } const cases[] = {
        {nullptr, "/var/lib/tarq"},
        {"", "/var/lib/tarq"},
        {"/srv/tarq", "/srv/tarq"},
        {"/srv/tarq/", "/srv/tarq"},
        {"/srv/./x/../tarq", "/srv/tarq"},
        {"machine", cwd / "machine"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        if (c.value) {
            setenv("TARQ_ROOT", c.value, 1);
        } else {
            unsetenv("TARQ_ROOT");
        }
        // Without this each case would see the root cached earlier.
        ReloadMachineRoot();
        EXPECT_EQ(MachineRoot(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(MachineRootTest, KeepsTheValueReadUntilReloaded) {
    setenv("TARQ_ROOT", "/srv/first", 1);
    ReloadMachineRoot();
    const std::filesystem::path& root = MachineRoot();
    setenv("TARQ_ROOT", "/srv/second", 1);
    EXPECT_EQ(MachineRoot(), "/srv/first");
    ReloadMachineRoot();
    // The reference taken before the reload shows the new value, because the path object is
    // assigned, not replaced.
    EXPECT_EQ(root, "/srv/second");
}

}  // namespace
}  // namespace platform
