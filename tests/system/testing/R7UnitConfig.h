#pragma once

#include <string>

#include "tests/system/testing/DevsimChild.h"

// The elements of a first-family program's configuration with unit 3 on a simulated device's
// HTTP and video ports (user "admin") and video channel 0 ("gate", 10 frames a second, 640x480):
// `before` goes ahead of the unit list, `unitExtra` into the unit before its channel list.
inline std::string R7UnitConfig(const devsim_child::Device& device, const std::string& unitExtra = "",
                                const std::string& before = "") {
    return before +
           "<unitList><unit3 type=\"long\" value=\"0\"><id type=\"long\" value=\"3\"/><ip "
           "value=\"127.0.0.1\"/>"
           "<httpPort type=\"long\" value=\"" +
           std::to_string(device.Port("http")) + "\"/><jpegPort type=\"long\" value=\"" +
           std::to_string(device.Port("video")) +
           "\"/><userName value=\"admin\"/><password value=\"tb-m6\"/>" + unitExtra +
           "<jpegChList><ch0><id type=\"long\" value=\"0\"/><name value=\"gate\"/><framerate type=\"long\" "
           "value=\"10\"/><framesize value=\"640x480\"/></ch0></jpegChList></unit3></unitList>";
}
