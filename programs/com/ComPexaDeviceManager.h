#pragma once

#include <string>
#include <vector>

#include "framework/server/TarqServiceObjectManagerImp.h"

// What the managers of both device programs share: the service-object table's indexes, the
// making of one object per channel node and the reading of a unit's channel lists. Used on the
// manager's thread during Start; the active tree is locked by the caller.
class ComPexaDeviceManager : public TarqServiceObjectManagerImp {
public:
    static constexpr int kJpegStreamIndex = 0;
    static constexpr int kG711StreamIndex = 1;
    static constexpr int kG711InStreamIndex = 2;
    static constexpr int kG711LoopbackStreamIndex = 3;
    static constexpr int kHttpCtrlIndex = 4;
    static constexpr int kCameraCtrlIndex = 5;
    static constexpr int kSearchCtrlIndex = 6;
    static constexpr int kAlarmCtrlIndex = 7;
    static constexpr int kMulticastJpegStreamIndex = 8;

    using TarqServiceObjectManagerImp::TarqServiceObjectManagerImp;

protected:
    // Makes the object at the index for the node, names and starts it, and registers it under
    // interface ":" node (an empty handle when the index has no prototype).
    void Add(int index, int nodeId, const char* interfaceName, const std::string& nodeName);
    // The service name being loaded + "[0]/unit[<unit id>]", and that + "/ch[<channel id>]".
    std::string UnitNode(int unitId) const;
    std::string ChannelNode(int unitId, int channelId) const;

    // The channel nodes of a unit's list, in order.
    static std::vector<int> Channels(const UtilValues& active, int unitNode, const char* list);
    // A child's long value.
    static int Long(const UtilValues& active, int node, const char* child);
};
