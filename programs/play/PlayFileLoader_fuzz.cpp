// Loads arbitrary bytes as the record file of one period through the loader (the checked reader and
// the parse into the stream buffer), then rebuilds every datum that the reader accepts: never a
// crash, a hang or a read outside the file; a rebuilt payload is never longer than its datum.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/values/testing/TarqMessageTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "programs/play/PlayFileLoader.h"

namespace {

// The tables of the loader; entries go to the debug sink only (nothing kept between inputs).
struct FuzzTables {
    platform::ScopedMachineRoot root;
    TarqMessageTestTables messages;
    BaseThreadTestTable threads;
    UtilSystemInfoTestTable info;  // the loader's tuning values
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzTables* tables = new FuzzTables;
    const std::filesystem::path folder = tables->root.Path() / "drive_c" / "DATA" / "20261216" / "12";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "20261216120000000.ssa", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    RecordFileReader reader;
    reader.Read(std::span<const uint8_t>(data, size), size);
    PlayFileLoader loader;
    loader.SetDataDir(BaseString("C:\\DATA"));
    for (const RecordIndexEntry& entry : reader.Entries()) loader.AddNode(entry.node);
    BaseTime position;
    position.SetString(BaseString("20261216120001000"), 1);
    loader.LoadNow(position, true, 0);

    for (const RecordIndexEntry& entry : reader.Entries()) {
        BaseTime time;
        time.SetString(entry.time, 1);
        TarqMessage message(0, 0, kHandleReference);
        if (loader.GetMessageAt(entry.node, time, message) == 0 && message.GetData().GetSize() > entry.size)
            std::abort();
    }
    return 0;
}
