#pragma once

// Why a record file, or one entry of its index, was refused by RecordFileReader.
enum class RecordFault {
    kNone,
    kCannotOpen,         // no file at the path, or it cannot be opened for reading
    kCannotRead,         // reading failed or gave fewer bytes than the file's length
    kShortFile,          // shorter than the 4096-byte header area
    kBadHeader,          // no zero byte in the header area, or a header field of the wrong form
    kIndexOutsideFile,   // dataStartAddress below 4096 or beyond the end of the file
    kIndexNotHeld,       // the bytes given end before dataStartAddress
    kBadEntry,           // an index entry without its closing blank, not four fields, or a field
                         // of the wrong form
    kSizeOutOfRange,     // a datum size of 0 or above 4194304 bytes
    kDatumOutsideFile,   // a datum that would reach beyond the end of the file
    kCountMismatch,      // dataNum differs from the number of index entries
};

// A short English text for log entries, for example "datum outside the file".
const char* RecordFaultText(RecordFault fault);
