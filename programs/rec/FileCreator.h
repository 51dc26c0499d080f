#pragma once

#include "framework/base/BaseAccessor.h"
#include "framework/base/BaseString.h"

class TarqServiceObject;

// The record-file writer: turns the multi-stream buffer's data into one record file per
// five-second period and decides whether recording to disk is possible at all. An accessor of the
// one FileCreatorWin registered at index 0 of FileCreatorFactory (made with owner 0, index 0); it
// fetches the singleton once on construction. Without singleton every operation answers -3.
// Every operation answers 0, or -2 when the writer's mutex was not taken in time (logged).
class FileCreator : public BaseAccessor<FileCreator> {
public:
    static constexpr int kNoWriter = -3;
    static constexpr int kLockTimeout = -2;

    // Recording status (GetRecStatus).
    static constexpr int kNotRecording = 0;         // no record folder, or its free space unreadable
    static constexpr int kWritingFiles = 1;         // the last file was created
    static constexpr int kStoppedForFreeSpace = 2;  // free space at or below the record-stop threshold
    static constexpr int kFileWriteFailed = 3;      // the last file could not be made whole

    // Thread states (GetState).
    static constexpr int kIdle = 0;
    static constexpr int kCollect = 1;
    static constexpr int kCreateFile = 3;
    static constexpr int kWriteData = 4;

    explicit FileCreator(int owner = 0, int typeIndex = 0) : BaseAccessor<FileCreator>(owner, typeIndex) {}

    // A recording object whose node's data go into the record files, under its "targetNodeName"
    // (the first object of a name stays); removed again by the same name.
    virtual int AddStreamObject(TarqServiceObject& object);
    virtual int RemoveStreamObject(TarqServiceObject& object);
    // The record folder, the root of the day folders; created with its parents when it is set.
    virtual int SetRecDir(const BaseString& folder);
    virtual int GetRecDir(BaseString& folder);
    // Start removes the temporary files a killed writer left in the record folder's hour folders,
    // aligns the writer's clock to a five-second slot, clears the multi-stream buffer and runs the
    // thread; Stop completes an open file, stops the thread and clears the buffer, which keeps
    // nothing more until the next Start.
    virtual int Start();
    virtual int Stop();
    virtual int GetState(int& state);
    // Free space in GiB at or below which recording to disk stops.
    virtual int SetRecStopFreeSpace(int gib);
    virtual int GetRecStopFreeSpace(int& gib);
    // Takes only the status mutex, so a long file write never delays the caller.
    virtual int GetRecStatus(int& status);

protected:
    explicit FileCreator(BaseBodyTag) : BaseAccessor<FileCreator>(BaseBodyTag{}) {}
};

using FileCreatorFactory = BaseFactory<FileCreator>;
