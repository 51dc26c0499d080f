#include "framework/client/CameraServiceObjectEventControl.h"

CameraServiceObjectEventControl::CameraServiceObjectEventControl(int) {
    m_log.SetName("CameraServiceObjectEventControl");
}

bool CameraServiceObjectEventControl::Write(int, int, int, const char*, const char*) {
    if (!m_mutex.Lock(kWaitMs)) return false;
    // Starting the control session fails without a client-session table: the entry is
    // dropped.
    m_mutex.Unlock();
    return false;
}

bool CameraServiceObjectEventControl::SetPath(const char* text, int, int, int) {
    if (!m_mutex.Lock(kWaitMs)) return false;
    m_serviceName = text ? text : "";
    m_mutex.Unlock();
    return true;
}
