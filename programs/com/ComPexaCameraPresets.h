#pragma once

#include <map>
#include <string>

#include "programs/com/ComPexaCameraCommand.h"

// The camera-property service's entry for one camera-control node, read from that service's
// settings files in local mode: the first "/cameraList/camera[n]" whose "live/control/targetNode"
// is the node, the video channel (the number after the last "[" of its "live/video/targetNode")
// and its presets ("positionList/position[n]" with "id", "name", "pan", "tilt" and "zoom"; an
// entry missing one of them is left out, and the first entry of an id wins).
//
// Read blocks for up to two waits of 2000 ms (start and stop of the property client,
// ComPexaCameraProperty); any thread.
class ComPexaCameraPresets {
public:
    int videoChannel = -1;
    std::map<int, ComPexaCameraCommand::Preset> presets;

    // No such entry, or no settings: video channel -1 and no preset.
    static ComPexaCameraPresets Read(const std::string& node);
};
