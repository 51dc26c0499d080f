// Test helper: a second process that uses the registry while a test watches from its own.
//   registry_writer_for_test set-dword   KEY NAME VALUE      write a DWORD
//   registry_writer_for_test check-dword KEY NAME VALUE      exit 0 when the DWORD reads VALUE
//   registry_writer_for_test write-many  KEY PREFIX COUNT    DWORDs PREFIX0.. each holding its index
//   registry_writer_for_test versions    KEY NAME COUNT      write StressValue(1..COUNT) in turn
// Exits 0 on success, 1 on a failed write or check, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Registry.h"
#include "platform/testing/RegistryStressValue.h"

namespace {

int Run(const std::string& command, const std::string& keyPath, const std::string& name,
        unsigned long number) {
    platform::RegistryKey key = platform::RegistryKey::OpenOrCreate(keyPath);
    if (command == "set-dword") return key.WriteDword(name, static_cast<uint32_t>(number)) ? 0 : 1;
    if (command == "check-dword") {
        const uint32_t expected = static_cast<uint32_t>(number);
        const std::vector<uint8_t> data{static_cast<uint8_t>(expected), static_cast<uint8_t>(expected >> 8),
                                        static_cast<uint8_t>(expected >> 16),
                                        static_cast<uint8_t>(expected >> 24)};
        const std::optional<platform::RegValue> value = key.Read(name);
        return value && *value == platform::RegValue{platform::RegType::Dword, data} ? 0 : 1;
    }
    if (command == "write-many") {
        for (unsigned long i = 0; i < number; ++i) {
            if (!key.WriteDword(name + std::to_string(i), static_cast<uint32_t>(i))) return 1;
        }
        return 0;
    }
    if (command == "versions") {
        for (unsigned long i = 1; i <= number; ++i) {
            if (!key.WriteString(name, platform::StressValue(static_cast<int>(i)))) return 1;
        }
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s COMMAND KEY NAME NUMBER\n", argv[0]);
        return 2;
    }
    return Run(argv[1], argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
}
