/*
 * Builds the service objects of a device program from its configuration tree: the name helpers and
 * list readers supply the nodes, and Add turns each into a started, registered object.
 */
#include "programs/com/ComPexaDeviceManager.h"
#include "programs/com/ComPexaNodeName.h"

void ComPexaDeviceManager::Add(int index, int nodeId, const char* interfaceName, const std::string& nodeName) {
    TarqServiceObject object(nodeId, index, kHandleReference);
    // The name is set before Start, so the object already has it when it starts.
    object.SetValue("serviceName", UtilValue(ServiceName().c_str()));
    object.Start();
    Register(Key(interfaceName, nodeName), object);
}

std::string ComPexaDeviceManager::UnitNode(int unitId) const { return UnitNodeName(ServiceName(), unitId); }

std::string ComPexaDeviceManager::ChannelNode(int unitId, int channelId) const {
    return ChannelNodeName(ServiceName(), unitId, channelId);
}

std::vector<int> ComPexaDeviceManager::Channels(const UtilValues& active, int unitNode, const char* list) {
    std::vector<int> channels;
    const int id = active.GetId(unitNode, list);
    // A unit without this list simply has no channels.
    if (id < 0) return channels;
    // Siblings are followed until a negative id ends the list.
    for (int channel = active.GetChildId(id, 0); channel >= 0; channel = active.GetNextChildId(channel))
        channels.push_back(channel);
    return channels;
}

int ComPexaDeviceManager::Long(const UtilValues& active, int node, const char* child) {
    return active.GetLong(active.GetId(node, child), nullptr);
}
