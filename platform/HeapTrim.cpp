/*
 * Calls glibc's malloc_trim with no spare room kept at the heap's top.
 */
#include "platform/HeapTrim.h"

#include <malloc.h>

namespace platform {

void ReturnFreeHeapMemory() { malloc_trim(0); }

}  // namespace platform
