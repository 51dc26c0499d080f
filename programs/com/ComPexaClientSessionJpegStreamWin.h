#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseStopWatch.h"
#include "programs/com/ComPexaClientSessionWin.h"

// The device session of the JPEG video of one channel (0 to 3) of a unit over HTTP. It does not
// connect until a reset asks for frames; then it sends the video request, checks the reply header
// and hunts the frames of the first family (FF D8, "JFIF" at 6, "size" at 33 with the decimal
// size at 40, "timestamp" at 108 with its text at 120, FF D9 last) with the base's machinery, and
// hands each complete frame with an end code to the channel's "stream.video.jpeg" object as a
// type-7 "DATA" message. A frame's body is read in place (SetBodyInPlace): once the frame's header
// is in, one read takes what the frame still needs straight into its ring entry; the frame is
// copied once, into the message's block at delivery.
//
// Everything runs on the session thread, except Init (owner's thread, before Resume) and
// SetRecFlag / SetAlarmText (any thread, under their own guard).
class ComPexaClientSessionJpegStreamWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;
    // A size field outside 1 to this many bytes is no frame size: its start code is skipped.
    static constexpr int32_t kMaxFrameSize = 4194304;

    // Stores rate and frame-size word, reads the channel's camera name from the service's active
    // tree (only when the channel's "stream.video.jpeg" object exists), then runs the common
    // initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int channel, int frameRate,
              const std::string& frameSize, const std::string& serviceName, ComPexaUnitInfo* unitInfo);
    // Recording flag and alarm text of the frames; any thread (the service objects').
    void SetRecFlag(uint8_t flag) { m_rec = flag; }
    void SetAlarmText(const std::string& text);
    std::string GetAlarmText() const;
    int32_t GetFrameRate() const { return m_frameRate; }

    // The rate sent for `rate` on a unit of `modelType` (1: the variant model); `under1Fps` 1
    // keeps rates slower than one frame per second on their own scale.
    static int MapFrameRate(int modelType, int rate, int under1Fps);
    // The video request for the node's service name (the first family's own form for
    // "tarq.com.kq-r7", the encode form for the others).
    static std::string VideoRequest(const std::string& serviceName, int channel, int rate,
                                    const std::string& frameSize, const std::string& address);

    // Session thread. wParam 1: report "Not Connect"; lParam: the rate (0 stops the stream).
    int ResetStream(uintptr_t wParam, intptr_t lParam);
    int ExitInstance() override;
    void Disconnect() override;
    int SendRequest() override;
    void GetTimeStamp(const uint8_t* header, std::string& text) override;
    int GetFrameSize(const uint8_t* header) override;
    int FindStartCode(const uint8_t* bytes, int length) override;
    void OnData() override;

protected:
    void MessageMap() override;
    // The video request at the rate sent (VideoRequest by default); a family with a request of
    // its own answers it here.
    virtual std::string StreamRequest(int rate) const;

private:
    void ReadCameraName(const std::string& serviceName, int unitId, int channelId);
    void SetJpegBuff();

    int32_t m_frameRate = 0;
    std::string m_frameSize;
    std::string m_positionText;
    mutable std::mutex m_alarmLock;
    std::string m_alarmText;
    std::atomic<uint8_t> m_rec{0};
    BaseLog m_jpegLog;
    BaseStopWatch m_counter;
};
