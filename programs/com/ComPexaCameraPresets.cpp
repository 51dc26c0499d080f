/*
 * Looks up one node's camera entry in the property tree and copies its video channel and presets
 * into a plain result. Each lookup hands on an id, with -1 for "not found", so a missing camera
 * falls through to the defaults of the result. The property client lives for the length of Read,
 * so the texts are copied out before it ends.
 */
#include "programs/com/ComPexaCameraPresets.h"

#include <cstdlib>
#include <cstring>

#include "framework/client/ComPexaCameraProperty.h"

ComPexaCameraPresets ComPexaCameraPresets::Read(const std::string& node) {
    ComPexaCameraPresets out;
    ComPexaCameraProperty cameras;
    TarqClientSessionProperty& property = cameras.Tree();
    if (cameras.Loaded()) {
        const int first = cameras.FirstCamera();
        const int camera = first == -1 ? -1 : property.Find(first, "live/control/targetNode", UtilValue(node.c_str()));
        bool ok = false;
        const char* video = camera == -1 ? nullptr : property.GetStringPtr(property.GetId(camera, "live/video/targetNode"), &ok);
        if (video != nullptr) {
            const char* open = std::strrchr(video, '[');
            // Reading stops at the first character that is no digit, so a node ending in "[2]"
            // gives 2.
            if (open != nullptr) out.videoChannel = std::atoi(open + 1);
        }
        const int firstPosition = camera == -1 ? -1 : property.GetId(camera, "positionList/position[0]");
        for (int position = firstPosition; position != -1; position = property.GetNextChildId(position)) {
            bool read[5] = {true, true, true, true, true};  // a getter clears its flag on failure
            ComPexaCameraCommand::Preset preset;
            const int id = property.GetLong(property.GetId(position, "id"), &read[0]);
            const char* name = property.GetStringPtr(property.GetId(position, "name"), &read[1]);
            preset.pan = property.GetLong(property.GetId(position, "pan"), &read[2]);
            preset.tilt = property.GetLong(property.GetId(position, "tilt"), &read[3]);
            preset.zoom = property.GetLong(property.GetId(position, "zoom"), &read[4]);
            // The loop still moves on to the next child after this, so one incomplete entry does
            // not hide those behind it.
            if (name == nullptr || !(read[0] && read[1] && read[2] && read[3] && read[4])) continue;
            preset.name = name;
            out.presets.emplace(id, preset);
        }
    }
    return out;
}
