#pragma once

#include "programs/rec/MultiStreamBuffer.h"

// The object tables of tarq.rec, one index each: the multi-stream buffer, whose singleton the
// accessor handles reach. The
// application object holds them (made before it registers the bodies, deleted after it let
// them go).
struct RecServiceTables {
    MultiStreamBufferFactory buffers{1};
};
