#include "programs/com/ComPexaDeviceManager.h"

void ComPexaDeviceManager::Add(int index, int nodeId, const char* interfaceName, const std::string& nodeName) {
    TarqServiceObject object(nodeId, index, kHandleReference);
    object.SetValue("serviceName", UtilValue(ServiceName().c_str()));
    object.Start();
    Register(Key(interfaceName, nodeName), object);
}

std::string ComPexaDeviceManager::UnitNode(int unitId) const {
    return ServiceName() + "[0]/unit[" + std::to_string(unitId) + "]";
}

std::string ComPexaDeviceManager::ChannelNode(int unitId, int channelId) const {
    return UnitNode(unitId) + "/ch[" + std::to_string(channelId) + "]";
}

std::vector<int> ComPexaDeviceManager::Channels(const UtilValues& active, int unitNode, const char* list) {
    std::vector<int> channels;
    const int id = active.GetId(unitNode, list);
    if (id < 0) return channels;
    for (int channel = active.GetChildId(id, 0); channel >= 0; channel = active.GetNextChildId(channel))
        channels.push_back(channel);
    return channels;
}

std::string ComPexaDeviceManager::Text(const UtilValues& active, int node, const char* child) {
    const char* text = active.GetStringPtr(active.GetId(node, child), nullptr);
    return text ? text : "";
}

int ComPexaDeviceManager::Long(const UtilValues& active, int node, const char* child) {
    return active.GetLong(active.GetId(node, child), nullptr);
}
