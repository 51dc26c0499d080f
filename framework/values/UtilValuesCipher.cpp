/*
 * Both calls go to the body; the handle itself adds only the test for a missing one.
 */
#include "framework/values/UtilValuesCipher.h"

BaseMemoryBlock UtilValuesCipher::Encode(BaseMemoryBlock& block) {
    return GetBody() ? GetBody()->Encode(block) : BaseMemoryBlock();
}

BaseMemoryBlock UtilValuesCipher::Decode(BaseMemoryBlock& block) {
    return GetBody() ? GetBody()->Decode(block) : BaseMemoryBlock();
}
