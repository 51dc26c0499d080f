#pragma once

#include <string>

// The node names of the device programs: a unit of a service's list is service name +
// "[0]/unit[<unit id>]", a channel of it that + "/ch[<channel id>]".
std::string UnitNodeName(const std::string& serviceName, int unitId);
std::string ChannelNodeName(const std::string& serviceName, int unitId, int channelId);
