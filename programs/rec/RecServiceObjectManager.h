#pragma once

#include <vector>

#include "framework/base/BaseMutexRef.h"
#include "framework/server/TarqServiceObjectManagerImp.h"

// The service-object manager of tarq.rec. Start loads the configuration and settings of
// "tarq.rec" and makes one recording object (index 0 of the service-object table) per
// "/recNodeList" entry with a target node, 65 at most; a target node met again is skipped and
// logged. Each object is started (its stream session bound to the target node), registered
// under its target node and handed to the multi-stream buffer and the record-file writer.
// Then, on a port of 1024 or above: the record folder ("recDir"; absent: the writer's and the
// storage manager's "C:\DATA"; empty: "saveDestination not indicated" and no writer nor
// storage manager), "savePeriod", "deleteStartFreeSpace" (at least 2 GiB) and
// "recStopFreeSpace" (at least 1 GiB) go to the writer and the storage manager, which start;
// last the listening socket. A start that fails (a refused port among others) stops what it
// had started before it answers false.
//
// A control session reaches an object with the node "tarq.rec[0]/" + its target node, whatever
// the interface. Stop: the writer and the storage manager stop, every object leaves the writer
// and the buffer, then the listening socket, the sessions and the objects stop.
//
// Start and Stop run on the service control threads, one at a time; look-ups on connection
// threads take the manager lock (code 17), then the map's.
class RecServiceObjectManager : public TarqServiceObjectManagerImp {
public:
    static constexpr int kStreamIndex = 0;
    static constexpr int kMostObjects = 65;

    explicit RecServiceObjectManager(int argument);
    ~RecServiceObjectManager() override;

    bool Start(const char* serviceName, int argument) override;
    bool Stop() override;

protected:
    bool CreateServiceObjects(UtilValues& active) override;
    bool AfterServiceObjects() override;

private:
    // Takes every recording object out of the writer and the buffer and lets go of them.
    void DetachRecordingObjects();

    // The objects handed to the buffer and the writer, guarded by m_recordingMutex (code 0).
    BaseMutexRef m_recordingMutex;
    std::vector<TarqServiceObject> m_recordingObjects;
};
