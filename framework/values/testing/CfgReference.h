#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/testing/ScopedMachineRoot.h"

// Runs the independent ".cfg" codec (testing/cfg_reference.py, python3-cryptography) as a
// child process: command "encode" or "decode", the input bytes, key and vector texts; its
// output bytes. A failed run is a test failure. Needs CFG_REFERENCE_SCRIPT defined as the
// script's path. Costs one python start (about 0.1 s).
inline std::string CfgReference(const char* command, const std::string& input, const std::string& key,
                                const std::string& iv) {
    platform::ScopedMachineRoot folder;
    const std::filesystem::path source = folder.Path() / "in";
    const std::filesystem::path target = folder.Path() / "out";
    std::ofstream(source, std::ios::binary) << input;
    platform::ChildProcess python;
    EXPECT_TRUE(python.Start(
        {"/usr/bin/python3", CFG_REFERENCE_SCRIPT, command, key, iv, source.string(), target.string()}));
    EXPECT_EQ(python.Wait(30000), 0) << command;
    std::ifstream in(target, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
