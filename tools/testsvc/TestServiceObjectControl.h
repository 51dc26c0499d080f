#pragma once

#include "framework/base/BaseLog.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/UtilValues.h"

// The control object "control.test" of tarq.testsvc: GET answers the value of the active setting
// "/test/" + "/param/name" in "/param/value" ("OK.GET"), SET stores "/param/value" there as a
// string ("OK.SET"), START and STOP answer "OK.START" and "OK.STOP". A name that is empty or holds
// "/" is refused ("ERROR." + command, -1), so requests reach nothing outside "/test/"; so is a GET
// of a setting that does not exist, and any other command. Each request costs one tree look-up.
class TestServiceObjectControl : public TarqServiceObject {
public:
    using TarqServiceObject::AddSession;

    explicit TestServiceObjectControl(int argument);
    TarqServiceObject* NewInstance(int argument) override;

    // Takes the program's active tree.
    bool Start() override;
    bool Stop() override;
    int Recv(TarqMessage& message, int argument) override;
    // Every control session may bind; nothing is kept, replies go back with each request.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    bool DeleteSession(int sessionNumber) override;

private:
    BaseLog m_log{0, 0, 1};
    UtilValues m_settings{0, 0, 0};
};
