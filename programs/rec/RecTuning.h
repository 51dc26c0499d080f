#pragma once

#include "framework/base/UtilTuningValue.h"

// The tuning values of tarq.rec, under the program's "conf" key: name, default, minimum,
// maximum. Each read reads the registry.
struct RecTuning {
    // Minutes between two notices of a full disk.
    static constexpr UtilTuningValue kDiskErrorNotifyInterval{"diskErrorNotifyInterval", 1, 1, 60};
    // 1: a recording stopped for free space is not noticed in the event log.
    static constexpr UtilTuningValue kMulticastViewer{"MULTICAST_VIEWER", 0, 0, 1};
    // The megabytes one recording object's map may hold: the frames of a few seconds, or of a
    // pre-record span, at camera rates, with room to spare.
    static constexpr UtilTuningValue kRecHoldLimitMb{"recHoldLimitMB", 256, 1, 4096};
};
