#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/base/BaseLog.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/UtilXercesSession.h"

// The values-file reader and writer, the singleton behind UtilValuesIO (index 0 of
// UtilValuesIOFactory). Reading parses with xerces-c (UtilValuesIOXMLHandler) from memory;
// writing formats the text itself (UtilValuesIOXMLWriter) into memory. A name whose text
// after the last "." is "cfg" is deciphered after reading and enciphered before writing
// (UtilValuesCipher); no temporary file ever holds a plain text. A file is replaced as a
// whole (a temporary file in its folder, flushed and renamed over it, mode 0600), so a
// failed write leaves the old file. Paths are Windows-style (platform/HostPath.h); reading
// finds names regardless of ASCII case. The process's current directory is not changed.
//
// Every operation runs under the singleton's timed mutex (codes: Import 5, Overload 6,
// Export 7, CanCarry 8, ImportMemory 10, ExportMemory 11); a wait that times out logs "mutex timeout"
// and answers false. The parser library is started at the first operation (about 1 ms)
// and shut down by the destructor. Costs are linear in the text and the tree.
class UtilValuesIOXML final : public UtilValuesIO {
public:
    // The largest plain text read or written (a ".cfg" file is bounded by the largest
    // memory block as well).
    static constexpr size_t kMaxTextBytes = 64u << 20;

    explicit UtilValuesIOXML(int argument);
    ~UtilValuesIOXML() override;

    bool Import(UtilValues& tree, const BaseString& fileName) override;
    bool Overload(UtilValues& tree, const BaseString& fileName) override;
    bool Export(UtilValues& tree, const BaseString& fileName, bool writeAll) override;
    bool ImportMemory(UtilValues& tree, BaseMemoryBlock& block) override;
    bool ExportMemory(UtilValues& tree, BaseMemoryBlock& block, bool writeAll) override;
    bool CanCarry(const char* text) override;

private:
    bool ImportFile(UtilValues& tree, const BaseString& fileName, bool merge, int code);
    // The file's text: deciphered (and cut at its zero padding) for ".cfg"; false for a
    // missing file (no log entry), an unreadable, oversized or undecipherable one.
    bool ReadInput(const char* fileName, std::string& text);
    bool ParseText(UtilValues& tree, std::string_view text, bool merge, const char* origin);
    bool StartParser();

    BaseLog m_log;
    UtilXercesSession m_session;
};
