#pragma once

#include "framework/server/TarqServiceObjectManagerImp.h"

// The service-object manager of tarq.testsvc: under the node "tarq.testsvc[0]" it registers the
// control object "control.test" (index 0 of the service-object table) and the stream object
// "stream.video.test" (index 1).
class TestServiceObjectManager : public TarqServiceObjectManagerImp {
public:
    static constexpr int kControlIndex = 0;
    static constexpr int kStreamIndex = 1;

    explicit TestServiceObjectManager(int argument);

protected:
    bool CreateServiceObjects(UtilValues& active) override;
};
