/*
 * Builds node paths by joining text, without checking the ids: service "s", unit 3, channel 2
 * gives "s[0]/unit[3]/ch[2]".
 */
#include "programs/com/ComPexaNodeName.h"

std::string UnitNodeName(const std::string& serviceName, int unitId) {
    return serviceName + "[0]/unit[" + std::to_string(unitId) + "]";
}

std::string ChannelNodeName(const std::string& serviceName, int unitId, int channelId) {
    return UnitNodeName(serviceName, unitId) + "/ch[" + std::to_string(channelId) + "]";
}
