#pragma once

#include <string>

#include "tests/system/testing/DevsimChild.h"

// The "/unitList" entries of a tarq.com.kq-r7 configuration for the units of a tarq-devsim child.
namespace com_r7_units {

// Record `index` with id `id` at device unit `deviceUnit`: its HTTP and video ports, the device's
// credentials, and JPEG channels 0 to channels - 1 at 30 frames a second.
inline std::string Unit(const devsim_child::Device& device, int deviceUnit, int index, int id, int channels = 1) {
    std::string list;
    for (int channel = 0; channel < channels; ++channel)
        list += "<ch" + std::to_string(channel) + "><id type=\"long\" value=\"" + std::to_string(channel) +
                "\"/><framerate type=\"long\" value=\"30\"/><framesize value=\"640x480\"/></ch" +
                std::to_string(channel) + ">";
    const std::string element = "unit" + std::to_string(id);
    return "<" + element + " type=\"long\" value=\"" + std::to_string(index) + "\"><id type=\"long\" value=\"" +
           std::to_string(id) + "\"/><ip value=\"127.0.0.1\"/><httpPort type=\"long\" value=\"" +
           std::to_string(device.Port("http", deviceUnit)) + "\"/><jpegPort type=\"long\" value=\"" +
           std::to_string(device.Port("video", deviceUnit)) +
           "\"/><userName value=\"admin\"/><password value=\"tb-m6\"/><jpegChList>" + list + "</jpegChList></" +
           element + ">";
}

// The node of a unit's JPEG channel.
inline std::string ChannelNode(int id, int channel) {
    return "tarq.com.kq-r7[0]/unit[" + std::to_string(id) + "]/ch[" + std::to_string(channel) + "]";
}

}  // namespace com_r7_units
