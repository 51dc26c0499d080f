#pragma once

#include "framework/base/UtilTuningValue.h"

// The tuning values of the device programs, under the program's "conf" key: name, default,
// minimum, maximum. Each read reads the registry ("errorNotifyInterval" is the skeleton's:
// TarqNoticeThrottle).
struct ComPexaTuning {
    // Switches, 0 or 1.
    static constexpr UtilTuningValue kUnder1Fps{"under1Fps", 0, 0, 1};
    static constexpr UtilTuningValue kUseConfFramerate{"useConfFramerate", 0, 0, 1};
    static constexpr UtilTuningValue kJpegDisconnectByRst{"jpegDisconnectByRst", 0, 0, 1};
    static constexpr UtilTuningValue kEasyAf{"EASY_AF", 0, 0, 1};
    static constexpr UtilTuningValue kAlarmOut{"alarmOut", 0, 0, 1};
    // The multicast receive buffer: its size and what a full buffer drops.
    static constexpr UtilTuningValue kMulticastRecvBufferSize{"multicastRecvBufferSize", 80, 20, 100};
    static constexpr UtilTuningValue kMulticastRecvBufferFullDeleteSize{"multicastRecvBufferFullDeleteSize",
                                                                        1, 0, 100};
};
