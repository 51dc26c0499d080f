#pragma once

#include "programs/rec/FileCreator.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/RecStorageManager.h"

// The three object tables of tarq.rec, one index each: the multi-stream buffer, the record-file
// writer and the storage manager, whose singletons the accessor handles of each kind reach. The
// application object holds them (made before it registers the bodies, deleted after it let
// them go).
struct RecServiceTables {
    MultiStreamBufferFactory buffers{1};
    FileCreatorFactory creators{1};
    RecStorageManagerFactory storageManagers{1};
};
