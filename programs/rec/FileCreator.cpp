/*
 * Forwards each call to the registered writer that Instance() gives, and answers kNoWriter when
 * there is none. The writer's class overrides these virtual methods, so the forwarding ends there.
 * Without a writer the output arguments stay as they were, so a caller must check the answer
 * before it uses a folder, state, threshold or status.
 */
#include "programs/rec/FileCreator.h"

int FileCreator::AddStreamObject(TarqServiceObject& object) {
    return Instance() ? Instance()->AddStreamObject(object) : kNoWriter;
}
int FileCreator::RemoveStreamObject(TarqServiceObject& object) {
    return Instance() ? Instance()->RemoveStreamObject(object) : kNoWriter;
}
int FileCreator::SetRecDir(const BaseString& folder) {
    return Instance() ? Instance()->SetRecDir(folder) : kNoWriter;
}
int FileCreator::GetRecDir(BaseString& folder) {
    return Instance() ? Instance()->GetRecDir(folder) : kNoWriter;
}
int FileCreator::Start() { return Instance() ? Instance()->Start() : kNoWriter; }
int FileCreator::Stop() { return Instance() ? Instance()->Stop() : kNoWriter; }
int FileCreator::GetState(int& state) { return Instance() ? Instance()->GetState(state) : kNoWriter; }
int FileCreator::SetRecStopFreeSpace(int gib) {
    return Instance() ? Instance()->SetRecStopFreeSpace(gib) : kNoWriter;
}
int FileCreator::GetRecStopFreeSpace(int& gib) {
    return Instance() ? Instance()->GetRecStopFreeSpace(gib) : kNoWriter;
}
int FileCreator::GetRecStatus(int& status) {
    return Instance() ? Instance()->GetRecStatus(status) : kNoWriter;
}
