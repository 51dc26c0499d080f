/*
 * Passes each thread operation on to the body that GetBody() returns, where a virtual call picks
 * the dedicated or the shared behaviour. The handle adds no locking or state of its own here.
 */
#include "framework/base/BaseThread.h"

bool BaseThread::SetOwner(BaseObject* owner, const BaseString& name) {
    return GetBody() ? GetBody()->SetOwner(owner, name) : false;
}
bool BaseThread::DeleteClient(BaseObject* owner) {
    return GetBody() ? GetBody()->DeleteClient(owner) : false;
}
bool BaseThread::SetLog(int level, const BaseString& name) {
    return GetBody() ? GetBody()->SetLog(level, name) : false;
}
bool BaseThread::Start(int kind, bool repeat, int period, int firstWait) {
    return GetBody() ? GetBody()->Start(kind, repeat, period, firstWait) : false;
}
bool BaseThread::Suspend() { return GetBody() ? GetBody()->Suspend() : false; }
bool BaseThread::AddClient(int kind, BaseObject* owner) {
    return GetBody() ? GetBody()->AddClient(kind, owner) : false;
}
bool BaseThread::Restart(bool runNow, int kind, int wait) {
    return GetBody() ? GetBody()->Restart(runNow, kind, wait) : false;
}
bool BaseThread::SetPriority(int priority) { return GetBody() ? GetBody()->SetPriority(priority) : false; }
// 0 is also the normal priority, so the answer alone does not show whether a body exists.
int BaseThread::GetPriority() { return GetBody() ? GetBody()->GetPriority() : 0; }
