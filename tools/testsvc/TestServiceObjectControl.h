#pragma once

#include "framework/server/TarqServiceObjectImp.h"
#include "framework/values/UtilValues.h"

// The control object "control.test" of tarq.testsvc: GET answers the value of the active setting
// "/test/" + "/param/name" in "/param/value" ("OK.GET"), SET stores "/param/value" there as a
// string ("OK.SET"), START and STOP answer "OK.START" and "OK.STOP". A name that is empty or holds
// "/" is refused ("ERROR." + command, -1), so requests reach nothing outside "/test/"; so is a GET
// of a setting that does not exist. Any other command is answered with "/interface" alone, which
// goes out as "ERROR." + the command (-1). Each request costs one tree look-up, under the
// object's lock.
class TestServiceObjectControl : public TarqServiceObjectImp {
public:
    explicit TestServiceObjectControl(int nodeId);
    TarqServiceObject* NewInstance(int nodeId) override;

    // Takes the program's active tree.
    bool Start() override;
    int Recv(TarqMessage& message, int argument) override;

private:
    UtilValues m_settings{0, 0, kHandleNull};
};
