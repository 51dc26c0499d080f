/*
 * Moves value trees between XML text and files or memory blocks. Reading a file goes from
 * ImportFile through ReadInput, which deciphers where needed, to ParseText, which fills the tree.
 * Writing builds the complete text in memory, enciphers it where needed and touches the target
 * last. The public operations hold the mutex while they use the shared parser session; the private
 * helpers take no lock and rely on their caller's.
 */
#include "framework/values/UtilValuesIOXML.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/base/BaseLock.h"
#include "framework/values/UtilValuesCipher.h"
#include "framework/values/UtilValuesIOXMLHandler.h"
#include "framework/values/UtilValuesIOXMLWriter.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/HostPath.h"

namespace {

constexpr unsigned kFileMode = 0600;

// The comparison respects case and needs a dot: "a.b.cfg" matches, "a.CFG" and a bare "cfg" do
// not.
bool IsCfg(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    return dot != std::string_view::npos && fileName.substr(dot + 1) == "cfg";
}

const char* TextOf(const BaseString& text) { return text.GetStringPtr(); }

// The whole regular file at the Windows-style path; false when it cannot be read or exceeds the
// limit (reason in error).
bool ReadWholeFile(const char* fileName, size_t limit, std::string& text, std::string& error) {
    try {
        platform::File file(fileName, platform::File::Mode::kRead);
        // A false answer stands for a file above the limit; the other failures arrive as
        // FileError.
        if (file.ReadAll(text, limit)) return true;
        error = "file larger than " + std::to_string(limit) + " bytes";
    } catch (const platform::FileError& failure) {
        const std::string_view step = failure.Step();
        error = step == "open" ? "cannot open" : step == "size" ? "cannot read" : "the file changed while it was read";
    }
    return false;
}

// The ".cfg" text of the text; a block without body when the text or its ".cfg" text does
// not fit the largest memory block or the key settings are unusable.
BaseMemoryBlock Encipher(const std::string& text) {
    // Compared as size_t before the cast, since a longer text might not fit an int. Equality is
    // refused because the block takes one byte more than the text.
    if (text.size() >= static_cast<size_t>(BaseMemoryBlock::kLargestClass)) return BaseMemoryBlock();
    const int length = static_cast<int>(text.size());
    BaseMemoryBlock plain(length + 1, 0, kHandleReference);
    // Guards the memcpy: without an area larger than the text, the copy would run past the block.
    if (plain.GetCapacity() <= length) return BaseMemoryBlock();
    std::memcpy(plain.GetTop(), text.data(), text.size());
    plain.SetData(plain.GetTop(), length);
    BaseMemoryBlock encoded = UtilValuesCipher().Encode(plain);
    return encoded.GetData() ? encoded : BaseMemoryBlock();
}

}  // namespace

UtilValuesIOXML::UtilValuesIOXML(int /*argument*/) : UtilValuesIO(BaseBodyTag{}) {
    m_log.SetName("UtilValuesIOXML");
}

UtilValuesIOXML::~UtilValuesIOXML() = default;

bool UtilValuesIOXML::StartParser() {
    std::string error;
    // Called ahead of each use of the session, so Start has to answer true again once the parser
    // is running.
    if (m_session.Start(error)) return true;
    m_log.Error(0, "XMLPlatformUtils::Initialize() error", BaseString(error));
    return false;
}

bool UtilValuesIOXML::ParseText(UtilValues& tree, std::string_view text, bool merge, const char* origin) {
    if (tree.IsNull() || !StartParser()) return false;
    UtilValuesIOXMLHandler handler(m_session);
    handler.SetTarget(tree, merge);
    std::string error;
    if (handler.Parse(text, error)) return true;
    m_log.Error(5, "parse error", BaseString(error + " : " + origin));
    return false;
}

bool UtilValuesIOXML::ReadInput(const char* fileName, std::string& text) {
    std::error_code failure;
    // With the error_code argument a failed status query gives false instead of an exception. A
    // missing file or a folder ends here without a log entry.
    if (!std::filesystem::is_regular_file(platform::ResolveForReading(fileName), failure)) return false;
    if (!IsCfg(fileName)) {
        std::string error;
        if (ReadWholeFile(fileName, kMaxTextBytes, text, error)) return true;
        m_log.Error(8, "UtilValuesIOXML::OpenInputFile", BaseString(error + " : " + fileName));
        return false;
    }
    // Serves just to call LoadFile, which hands the file's bytes back in another block; hence the
    // size of 1.
    BaseMemoryBlock loader(1, 0, kHandleNewValue);
    BaseMemoryBlock enciphered = loader.LoadFile(fileName);
    if (enciphered.IsNull() || enciphered.GetSize() <= 0) return false;
    UtilValuesCipher cipher;
    BaseMemoryBlock plain = cipher.Decode(enciphered);
    const char* data = reinterpret_cast<const char*>(plain.GetData());
    if (plain.IsNull() || !data) return false;
    // The zero padding of the cipher's last block is not part of the text.
    text.assign(data, strnlen(data, static_cast<size_t>(plain.GetSize())));
    return true;
}

// The common path of Import and Overload. The merge flag alone decides how the tree is filled; the
// code goes to the lock together with the log.
bool UtilValuesIOXML::ImportFile(UtilValues& tree, const BaseString& fileName, bool merge, int code) {
    BaseLock lock(GetMutex());
    if (!lock.Lock(code, m_log, "")) return false;
    const char* name = TextOf(fileName);
    if (!name || !*name) return false;
    std::string text;
    // The whole text is in memory before parsing starts, so a file that cannot be read or
    // deciphered leaves the tree as it was.
    if (!ReadInput(name, text)) return false;
    m_log.Debug(0, "", fileName);
    return ParseText(tree, text, merge, name);
}

bool UtilValuesIOXML::Import(UtilValues& tree, const BaseString& fileName) {
    return ImportFile(tree, fileName, false, 5);
}

bool UtilValuesIOXML::Overload(UtilValues& tree, const BaseString& fileName) {
    return ImportFile(tree, fileName, true, 6);
}

bool UtilValuesIOXML::ImportMemory(UtilValues& tree, BaseMemoryBlock& block) {
    BaseLock lock(GetMutex());
    if (!lock.Lock(10, m_log, "")) return false;
    const char* data = reinterpret_cast<const char*>(block.GetData());
    const int size = block.GetSize();
    if (!data || size < 0) return false;
    return ParseText(tree, std::string_view(data, static_cast<size_t>(size)), false, "memory block");
}

bool UtilValuesIOXML::CanCarry(const char* text) {
    if (text == nullptr) return false;
    std::string escaped;
    // Only the answer counts, the escaped text is dropped. This test needs no parser session and
    // so runs before the lock is taken.
    if (!UtilValuesIOXMLWriter::AppendEscaped(escaped, text)) return false;
    BaseLock lock(GetMutex());
    // The order matters: IsShiftJis uses the session, which must be locked and started first. The
    // lock object lives until the return, so the mutex is held throughout.
    return lock.Lock(8, m_log, "") && StartParser() && m_session.IsShiftJis(text);
}

bool UtilValuesIOXML::Export(UtilValues& tree, const BaseString& fileName, bool writeAll) {
    BaseLock lock(GetMutex());
    if (!lock.Lock(7, m_log, "")) return false;
    const char* name = TextOf(fileName);
    if (!name || !*name || tree.IsNull() || !StartParser()) return false;
    std::string text;
    std::string error;
    UtilValuesIOXMLWriter writer(m_session, kMaxTextBytes);
    if (!writer.Write(tree, writeAll, text, error)) {
        m_log.Warn(7, "UtilValuesIOXML::Export", BaseString(error + " : " + name));
        return false;
    }
    // Declared outside the branch because bytes may point into its area, which has to live until
    // the file is written.
    BaseMemoryBlock encoded;
    std::string_view bytes = text;
    if (IsCfg(name)) {
        encoded = Encipher(text);
        if (encoded.IsNull()) {
            m_log.Warn(7, "UtilValuesIOXML::Export",
                       BaseString(std::string("cannot encipher the text : ") + name));
            return false;
        }
        bytes = std::string_view(reinterpret_cast<const char*>(encoded.GetData()),
                                 static_cast<size_t>(encoded.GetSize()));
    }
    if (!platform::ReplaceFileAtomically(platform::HostPath(name), bytes, kFileMode)) {
        m_log.Warn(0, "", BaseString(std::string("open file error : ") + name));
        return false;
    }
    return true;
}

bool UtilValuesIOXML::ExportMemory(UtilValues& tree, BaseMemoryBlock& block, bool writeAll) {
    BaseLock lock(GetMutex());
    if (!lock.Lock(11, m_log, "")) return false;
    uint8_t* top = block.GetTop();
    const int capacity = block.GetCapacity();
    if (!top || capacity < 0 || tree.IsNull() || !StartParser()) return false;
    std::string text;
    std::string error;
    // The capacity is the writer's limit, which keeps the memcpy below inside the area. The text
    // is built aside, so a refusal leaves the block unchanged.
    UtilValuesIOXMLWriter writer(m_session, static_cast<size_t>(capacity));
    if (!writer.Write(tree, writeAll, text, error)) {
        m_log.Warn(11, "UtilValuesIOXML::ExportMemory", BaseString(error));
        return false;
    }
    std::memcpy(top, text.data(), text.size());
    // The window is moved to the area's start, wherever it was before. No zero byte is added, so
    // readers must go by the window's size.
    return block.SetData(top, static_cast<int>(text.size()));
}
