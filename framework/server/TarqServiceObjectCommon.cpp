/*
 * Forwards the configuration operations of a handle to its body and supplies the answer when there
 * is none. No state is kept here, so the order of calls that the body needs passes through to the
 * callers.
 */
#include "framework/server/TarqServiceObjectCommon.h"

bool TarqServiceObjectCommon::LoadConfig(const char* serviceName) {
    return GetBody() && GetBody()->LoadConfig(serviceName);
}

bool TarqServiceObjectCommon::LoadSetting(const char* serviceName) {
    return GetBody() && GetBody()->LoadSetting(serviceName);
}

bool TarqServiceObjectCommon::CopyActive(const char* serviceName) {
    return GetBody() && GetBody()->CopyActive(serviceName);
}

bool TarqServiceObjectCommon::SaveProperty(const char* serviceName) {
    return GetBody() && GetBody()->SaveProperty(serviceName);
}

UtilValues TarqServiceObjectCommon::GetConfig(const char* serviceName) {
    // Without body the returned tree handle is null too, whereas TarqServiceObjectCommonImp
    // answers an unknown name with an empty but valid tree.
    return GetBody() ? GetBody()->GetConfig(serviceName) : UtilValues(0, 0, kHandleNull);
}

UtilValues TarqServiceObjectCommon::GetActivePropertyInstance(const char* serviceName) {
    return GetBody() ? GetBody()->GetActivePropertyInstance(serviceName) : UtilValues(0, 0, kHandleNull);
}

int TarqServiceObjectCommon::GetServicePort(const char* serviceName) {
    return GetBody() ? GetBody()->GetServicePort(serviceName) : -1;
}

UtilValues TarqServiceObjectCommon::GetDiscoveryConfig() {
    return GetBody() ? GetBody()->GetDiscoveryConfig() : UtilValues(0, 0, kHandleNull);
}
