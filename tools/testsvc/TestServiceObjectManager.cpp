/*
 * Registers the control object, then the stream object, under one shared node; if the first
 * registration fails, the second is skipped.
 */
#include "tools/testsvc/TestServiceObjectManager.h"

TestServiceObjectManager::TestServiceObjectManager(int argument) : TarqServiceObjectManagerImp(argument) {}

bool TestServiceObjectManager::CreateServiceObjects(UtilValues&) {
    const std::string node = ServiceName() + "[0]";
    return AddServiceObject(kControlIndex, 0, Key("control.test", node)) &&
           AddServiceObject(kStreamIndex, 0, Key("stream.video.test", node));
}
