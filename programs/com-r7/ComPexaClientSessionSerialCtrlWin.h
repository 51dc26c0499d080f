#pragma once

#include <cstdint>
#include <map>
#include <vector>
#include <string>

#include "framework/base/BaseMutexRef.h"
#include "programs/com-r7/ComPexaSerialCamera.h"
#include "programs/com/ComPexaCameraPresets.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaReservation.h"

// The device session of the serial camera tunnel of one serial port (channel 0 or 1). Once the port
// is reserved (state 6) it connects to the port's tunnel (7, then 9), turns the port's pending
// command kind with the values of WM_KOPLA_SENDSERIAL into the camera's bytes for the port's camera
// type, and hands each reply on to the port's "control.camera" object as a type-2 message. It keeps
// the camera's presets and the video channel that shows the camera, whose position name it sets.
// Everything but Init runs on the session thread; it reads at most 100 bytes, one read per reply.
class ComPexaClientSessionSerialCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 100;

    ComPexaClientSessionSerialCtrlWin();
    ~ComPexaClientSessionSerialCtrlWin() override;

    // Reads the port's camera type from the service's active tree and, for the first device
    // program, the camera's presets and video channel from the camera-property service's files;
    // then runs the common initialisation. Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, int serialPort, const std::string& serviceName,
              ComPexaUnitInfo* unitInfo);

    int ExitInstance() override;
    void OnData() override;
    int OnClientSocketConnect(uintptr_t wParam, intptr_t lParam) override;
    int OnClientSocketClose(uintptr_t wParam, intptr_t lParam) override;
    void ReadData() override;
    int OnConnectSerial(uintptr_t wParam, intptr_t lParam);
    int OnDisconnectSerial(uintptr_t wParam, intptr_t lParam);
    // Writes the port's pending kind with v (wParam) and w (lParam): 0 when written, -1 otherwise.
    int OnSendSerial(uintptr_t wParam, intptr_t lParam);

    void connect();
    void exit();
    void SendTiltStep(int tilt);
    void SendZoomStep(int zoom);

    int GetCameraType() const { return m_camera.Type(); }
    int GetVideoChannel() const { return m_videoChannel; }
    // The preset's name, pan, tilt and zoom; false when one of them is missing.
    bool GetPreset(int id, std::string& name, int& pan, int& tilt, int& zoom);

protected:
    void MessageMap() override;

private:
    struct PresetMap {
        BaseMutexRef lock{0};
        std::map<int, int> values;
    };
    void ReadPresets(const std::string& node);
    // Writes the bytes in one send; a failure with "not connected" ends the tunnel (state 8).
    bool Write(const std::vector<uint8_t>& bytes);
    void Lost();
    bool Lookup(PresetMap& map, int id, int& value);
    void SetChannelPosition(const std::string& text);
    std::string Channel() const;

    ComPexaSerialCamera m_camera{0};
    int m_videoChannel = -1;
    BaseMutexRef m_nameLock{0};
    std::map<int, std::string> m_presetName;
    PresetMap m_presetPan;
    PresetMap m_presetTilt;
    PresetMap m_presetZoom;
    uint8_t m_tiltStep = 0;
    uint8_t m_zoomStep = 0;
    int m_tilt = 0;
    int m_zoom = 0;
    int m_lastZoom = 5000;
    std::string m_positionName;
};
