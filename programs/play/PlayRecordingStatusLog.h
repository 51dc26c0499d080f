#pragma once

#include <string>

// The recording-status log of one date: the text of its file "RecordingStatus-YYYYMMDD.log" in
// memory, grown by one row per camera and hour, and written back whole. The bytes, with no
// byte-order mark and no terminating zero:
//   "*date\t" <8-digit date> "\r\n"                          \ the header, written only when the
//   "$cameraList\ttime\tnode\tname\tframe\r\n"                / file did not exist yet
//   ":\t" <hour> "\t\"" <node> "\"\t\"" <name> "\"\t" <count> "\r\n"   one row, in writing order
// Hour and count are decimal numbers without leading zeros; node and name are written as they are
// (a double quote inside stays unchanged). The text grows as needed.
//
// A value type without locks: its owner serialises the calls. Prepare reads the file once; Save
// costs a create, a write, an fsync and a rename.
class PlayRecordingStatusLog {
public:
    // Starts the text of the date's file at path (a Windows-style or host path): the file's bytes
    // when it exists, so new rows follow the old ones, else the two header lines of the date.
    // Nothing is written. false when the file exists but cannot be read: Save then writes nothing
    // until the next Prepare, so the file on disk keeps its rows.
    bool Prepare(const std::string& path, const std::string& date);

    void AddRow(int hour, const std::string& node, const std::string& name, int count);

    // Replaces the file by the whole text through a temporary file beside it and a rename, so the
    // file is always whole. false when it cannot be written (the text stays, for the next Save);
    // true without a file to write.
    bool Save() const;

    const std::string& Path() const { return m_path; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_path;
    std::string m_text;
};
