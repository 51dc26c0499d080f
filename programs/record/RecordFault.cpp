/*
 * Maps each fault to a fixed text; the pointers are to string literals, so they stay valid and
 * need no release.
 */
#include "programs/record/RecordFault.h"

const char* RecordFaultText(RecordFault fault) {
    switch (fault) {
        case RecordFault::kNone: return "no fault";
        case RecordFault::kCannotOpen: return "cannot open the file";
        case RecordFault::kCannotRead: return "cannot read the file";
        case RecordFault::kShortFile: return "file shorter than the header area";
        case RecordFault::kBadHeader: return "bad header text";
        case RecordFault::kIndexOutsideFile: return "index area outside the file";
        case RecordFault::kIndexNotHeld: return "index area not read";
        case RecordFault::kBadEntry: return "bad index entry";
        case RecordFault::kSizeOutOfRange: return "datum size out of range";
        case RecordFault::kDatumOutsideFile: return "datum outside the file";
        case RecordFault::kCountMismatch: return "dataNum differs from the index";
    }
    // Reached only by a value that is none of the enumerators. With no default label, compilers
    // can warn when a new fault lacks its text.
    return "unknown fault";
}
