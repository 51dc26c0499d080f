/*
 * Each operation except GetSelf asks Instance() for the singleton and passes the call on, or
 * answers a default when there is none.
 */
#include "framework/transport/TarqClientSessionManager.h"

TarqClientSessionManager* TarqClientSessionManager::GetSelf(int) { return this; }

BaseString TarqClientSessionManager::getIpAndPort(const char* serviceName, int group, const char* text,
                                                  int* port) {
    // Without a singleton *port is left untouched, so a caller must judge success by the returned
    // text.
    return Instance() ? Instance()->getIpAndPort(serviceName, group, text, port) : BaseString("");
}

bool TarqClientSessionManager::AddThreadClient(int kind, BaseObject* owner, int threadNumber) {
    return Instance() && Instance()->AddThreadClient(kind, owner, threadNumber);
}

bool TarqClientSessionManager::DeleteThreadClient(BaseObject* owner, int threadNumber) {
    return Instance() && Instance()->DeleteThreadClient(owner, threadNumber);
}

int TarqClientSessionManager::GetThreadNum(int kind) {
    return Instance() ? Instance()->GetThreadNum(kind) : 0;
}
