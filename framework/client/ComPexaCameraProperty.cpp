/*
 * Ties the start and stop of a property client to an object's lifetime, target set first.
 */
#include "framework/client/ComPexaCameraProperty.h"

ComPexaCameraProperty::ComPexaCameraProperty() {
    m_property.SetTargetNode(kTarget, nullptr, nullptr, kWaitMs, 0);
    m_loaded = m_property.StartProperty(false, true, kWaitMs);
}

ComPexaCameraProperty::~ComPexaCameraProperty() { m_property.StopProperty(kWaitMs); }
