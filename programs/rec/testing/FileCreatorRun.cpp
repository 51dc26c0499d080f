// Records for a while into a record folder, for tests that give the process a clock or a disk of
// their own (faketime, a small tmpfs): the multi-stream buffer and the writer with two recording
// objects that pass on one frame per buffer step (every 100 ms) at the time it is made, and whose
// record-fixed date lags now by the given span (2000 ms for recording without pre-record).
// Arguments: record folder, seconds to run, lag (ms), payload bytes per frame, wait before the
// start (ms), and optionally the number of nodes (2) and frames per node and step (1, at most 9;
// 3 is 30 frames per second). Recording to disk stops at no free-space threshold. "started" goes to
// standard output once the writer runs. Logs go to the daily log file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/TarqStartProgram.h"
#include "programs/rec/FileCreatorWin.h"
#include "programs/rec/MultiStreamBufferImp.h"
#include "programs/rec/testing/FakeRecordingObject.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) {
        std::cerr
            << "usage: " << argv[0]
            << " <record folder> <seconds> <lag ms> <payload bytes> <delay ms> [<nodes> <frames per step>]\n";
        return 2;
    }
    const int nodes = argc == 8 ? std::atoi(argv[6]) : 2;
    const int framesPerStep = argc == 8 ? std::max(1, std::min(9, std::atoi(argv[7]))) : 1;
    const int seconds = std::atoi(argv[2]);
    const int lagMs = std::atoi(argv[3]);
    const int payloadBytes = std::atoi(argv[4]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[5])));
    TarqStartProgram(nullptr, nullptr);
    BaseFactoryEntry<FakeRecordingObject> objectEntry(false, 0, 0, 0);
    MultiStreamBufferFactory bufferTable(1);
    BaseFactoryEntry<MultiStreamBufferImp> bufferEntry(false, 0, 0, 0);
    FileCreatorFactory writerTable(1);
    BaseFactoryEntry<FileCreatorWin> writerEntry(false, 0, 0, 0);
    {
        MultiStreamBuffer buffer;
        FileCreator writer;
        writer.SetRecDir(BaseString(argv[1]));
        writer.SetRecStopFreeSpace(0);
        writer.Start();
        std::vector<TarqServiceObject> objects;
        std::atomic<int64_t> frames{0};
        for (int n = 1; n <= nodes; ++n) {
            const std::string node = "rec[0]/unit[" + std::to_string(n) + "]/ch[0]";
            objects.emplace_back(0, 0, kHandleReference);
            FakeRecordingObject* body = FakeRecordingObject::LastMade();
            body->SetNode(node);
            body->SetFixedLag(lagMs);
            StreamFramesEachStep(*body, node, payloadBytes, framesPerStep, frames);
            writer.AddStreamObject(objects.back());
            buffer.AddStream(objects.back());
        }
        std::cout << "started" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        writer.Stop();
        for (auto& object : objects) {
            buffer.RemoveStream(object);
            writer.RemoveStreamObject(object);
        }
    }
    return 0;
}
