/*
 * Reads one tuning value through a temporary accessor; without the singleton, 0.
 */
#include "framework/base/UtilTuningValue.h"

#include "framework/base/UtilSystemInfo.h"

int UtilTuningValue::Read() const {
    return UtilSystemInfo(0, 0).GetConfValue(name, defaultValue, minimum, maximum);
}
