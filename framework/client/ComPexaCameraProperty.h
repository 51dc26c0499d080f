#pragma once

#include "framework/client/TarqClientSessionProperty.h"

// The camera-property service's files ("tarq.camera.gh500"), read in local mode: a property
// client session on "tarq.camera.gh500[0]/localSetting" that loads that service's configuration
// and settings layers into a tree of its own; nothing connects. Node ids and texts of Tree() are
// valid while the object lives.
//
// Construction blocks for up to 2000 ms (start of the property client), destruction as long again
// (its stop); any thread, one object per thread.
class ComPexaCameraProperty {
public:
    static constexpr const char* kTarget = "tarq.camera.gh500[0]/localSetting";
    static constexpr int kWaitMs = 2000;

    ComPexaCameraProperty();
    ~ComPexaCameraProperty();
    ComPexaCameraProperty(const ComPexaCameraProperty&) = delete;
    ComPexaCameraProperty& operator=(const ComPexaCameraProperty&) = delete;

    // Whether the files were loaded; without them the tree is empty.
    bool Loaded() const { return m_loaded; }
    TarqClientSessionProperty& Tree() { return m_property; }
    // The id of "/cameraList/camera[0]", -1 when there is none. The later cameras are its siblings
    // (GetNextChildId), whatever their names.
    int FirstCamera() { return m_property.GetId("/cameraList/camera[0]"); }

private:
    TarqClientSessionProperty m_property{0, 0, kHandleReference};
    bool m_loaded = false;
};
