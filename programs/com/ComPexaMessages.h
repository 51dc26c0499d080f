#pragma once

#include <cstdint>

#include "platform/MessageThread.h"

// The registered thread messages of the device sessions, registered by name once per process
// before any session starts (at static initialisation) and kept for the whole process. The
// socket window posts the first three for its socket's events; the connection owner posts the
// others for the service objects. "WM_SOCKET_EVENT" is registered as the design registers it,
// though no window exists to receive it.
struct ComPexaMessages {
    platform::MessageId socketEvent;
    platform::MessageId connect;
    platform::MessageId recv;
    platform::MessageId close;
    platform::MessageId resetStream;
    platform::MessageId reserveG711In;
    platform::MessageId reserveSerial;
    platform::MessageId releaseSerial;
    platform::MessageId sendHttp;
    platform::MessageId connectG711In;
    platform::MessageId disconnectG711In;
    platform::MessageId sendG711In;
    platform::MessageId connectSerial;
    platform::MessageId disconnectSerial;
    platform::MessageId sendSerial;
    platform::MessageId sendJpegCtrl;  // registered only; never posted or handled

    // The wParam of a "sendHttp" that withdraws the unit's request. The request record may already
    // hold a later request when the session reads it, so the withdrawal says what it is itself.
    static constexpr uintptr_t kWithdrawal = 1;

    // The ids; registers them on the first call. Any thread.
    static const ComPexaMessages& Get();
};
