#pragma once

#include <string>
#include <vector>

#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "programs/play/PlayRecordingStatusLog.h"

// The recording inspector: how many frames the recording program wrote per camera, as an hourly
// account in one recording-status log per date (PlayRecordingStatusLog) in the data folder's
// "log\". The manager makes the one instance (id 1) and starts it with the program; no session
// reaches it.
//
// Start reads "/dataDir" of the program's active tree (the record folder, found through the
// machine root) and the camera list of "tarq.camera.gh500" in local mode: every child of
// "/cameraList" from "camera[0]" on that has "name" and "live/video/targetNode" (the record node).
// About every 5 s the thread reads one record file, the one of the period that began 30 s before
// the last 5-second mark (so it has been whole for some 30 s), and adds to each camera the number
// of index entries whose node is exactly its record node; an empty record node counts nothing.
// When the files' hour changes, one row per camera with the hour's counts goes into the log of
// the files' date, which is then written anew; a new date starts a new log (loaded when it
// exists). Counts of the running hour are not written at the end.
//
// Threads and locks: Start (service-main thread) and the thread step (every 1000 ms, which reads
// one file and may write the log) hold m_mutex for their whole run. The thread runs from Start
// until destruction; Stop changes nothing.
class PlayRecInspectorServiceObject : public TarqServiceObjectImp {
public:
    explicit PlayRecInspectorServiceObject(int id);
    ~PlayRecInspectorServiceObject() override;
    TarqServiceObject* NewInstance(int id) override;
    TarqServiceObject* CloneInstance() override;

    // The set-up above and the thread's start; false when the lock is not had, there is no active
    // tree or the id is not above 0.
    bool Start() override;
    bool ThreadCall(int kind) override;
    // Nothing; 1 (the message goes back unchanged).
    int Recv(TarqMessage& message, int argument) override;

private:
    struct Camera {
        std::string name;
        std::string node;
        int count = 0;
    };

    void ReadCameraList();
    // Names the next file to read and when; at a change of the files' hour writes the rows of the
    // hour before, at a change of date prepares the new date's log.
    void Inspect();
    // Adds the index entries of the named file to the cameras' counts.
    void ReadRecordFile();
    void CreateStatusLog();
    void WriteStatusLog(int hour);

    int m_id = 0;
    BaseString m_dataDir;
    BaseTime m_nextInspect;
    // The 17-digit text of the next file's period start followed by ".ssa", and the file's path.
    std::string m_fileName;
    BaseString m_filePath;
    std::string m_statusLogBase;
    std::vector<Camera> m_cameras;
    PlayRecordingStatusLog m_statusLog;
};
