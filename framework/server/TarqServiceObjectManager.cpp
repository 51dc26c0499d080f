/*
 * Passes each operation on to the registered singleton, which Instance() yields. The result comes
 * back unchanged, and without a singleton the caller gets false or a null handle, so an accessor
 * can be used at any time without a check of its own. GetSelf is the exception: it touches no
 * singleton.
 */
#include "framework/server/TarqServiceObjectManager.h"

// On an accessor this yields the accessor and not the singleton, since nothing is forwarded.
TarqServiceObjectManager* TarqServiceObjectManager::GetSelf(int) { return this; }

bool TarqServiceObjectManager::Start(const char* serviceName, int argument) {
    // The && stops at a missing singleton, so Start is not called through a null pointer.
    return Instance() && Instance()->Start(serviceName, argument);
}

bool TarqServiceObjectManager::Stop() { return Instance() && Instance()->Stop(); }

TarqServiceObject TarqServiceObjectManager::GetServiceObject(int id) {
    return Instance() ? Instance()->GetServiceObject(id) : TarqServiceObject(0, 0, kHandleNull);
}

TarqServiceObject TarqServiceObjectManager::GetServiceObject(const char* nodeName, const char* interfaceName,
                                                             int* id) {
    // Without a singleton, id is left as the caller set it, so the handle and not the number tells
    // whether something was found.
    return Instance() ? Instance()->GetServiceObject(nodeName, interfaceName, id)
                      : TarqServiceObject(0, 0, kHandleNull);
}

bool TarqServiceObjectManager::ReleaseServiceObject(int id) {
    return Instance() && Instance()->ReleaseServiceObject(id);
}

UtilValues TarqServiceObjectManager::GetConfig() {
    return Instance() ? Instance()->GetConfig() : UtilValues(0, 0, kHandleNull);
}

UtilValues TarqServiceObjectManager::GetActiveConfig() {
    return Instance() ? Instance()->GetActiveConfig() : UtilValues(0, 0, kHandleNull);
}

TarqServiceObjectCommon TarqServiceObjectManager::GetServiceObjectCommon() {
    return Instance() ? Instance()->GetServiceObjectCommon() : TarqServiceObjectCommon(0, 0, kHandleNull);
}

UtilValue TarqServiceObjectManager::ReservedManagerValue(intptr_t argument) {
    return Instance() ? Instance()->ReservedManagerValue(argument) : UtilValue(0, 0, kHandleNull);
}

bool TarqServiceObjectManager::ReservedManagerOperation1(intptr_t argument) {
    return Instance() && Instance()->ReservedManagerOperation1(argument);
}

bool TarqServiceObjectManager::ReservedManagerOperation2(intptr_t argument1, intptr_t argument2) {
    return Instance() && Instance()->ReservedManagerOperation2(argument1, argument2);
}

bool TarqServiceObjectManager::ReservedManagerOperation3(intptr_t argument) {
    return Instance() && Instance()->ReservedManagerOperation3(argument);
}
