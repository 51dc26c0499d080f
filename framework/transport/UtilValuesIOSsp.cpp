/*
 * Passes both codec calls on to the handle's body, testing for one before each call.
 */
#include "framework/transport/UtilValuesIOSsp.h"

bool UtilValuesIOSsp::Decode(UtilValues& values, BaseMemoryBlock& block) {
    return GetBody() ? GetBody()->Decode(values, block) : false;
}

bool UtilValuesIOSsp::Encode(UtilValues& values, BaseMemoryBlock& block) {
    return GetBody() ? GetBody()->Encode(values, block) : false;
}
