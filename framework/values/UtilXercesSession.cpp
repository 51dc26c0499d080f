/*
 * Converts UTF-16 text to Shift_JIS and checks byte strings, on top of a Xerces library that the
 * session starts and shuts down itself. Until Start has succeeded, only ASCII is handled in full:
 * conversion writes '?' for other units, and both checks answer false for non-ASCII input.
 * Conversion and the name check share the one transcoder Start makes, while IsShiftJis builds a
 * temporary one for each non-ASCII text.
 */
#include "framework/values/UtilXercesSession.h"

#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

XERCES_CPP_NAMESPACE_USE

namespace {

constexpr XMLSize_t kTranscoderBlock = 16 * 1024;

}  // namespace

UtilXercesSession::~UtilXercesSession() {
    // A failed Start leaves nothing to release, so Terminate runs only to match a successful
    // Initialize.
    if (!m_started) return;
    // The transcoder belongs to the library and has to go while the library is still up, hence
    // before Terminate.
    delete m_transcoder;
    XMLPlatformUtils::Terminate();
}

bool UtilXercesSession::Start(std::string& error) {
    if (m_started) return true;
    try {
        XMLPlatformUtils::Initialize();
    } catch (const XMLException& e) {
        // m_transcoder is still null here, so the message comes out with '?' for each non-ASCII
        // unit.
        error = ToShiftJis(e.getMessage());
        return false;
    } catch (...) {
        error = "?";
        return false;
    }
    XMLTransService::Codes result = XMLTransService::Ok;
    XMLTranscoder* transcoder = nullptr;
    try {
        transcoder =
            XMLPlatformUtils::fgTransService->makeNewTranscoderFor("Shift_JIS", result, kTranscoderBlock);
    } catch (...) {
        transcoder = nullptr;
    }
    if (!transcoder) {
        // Balances the Initialize above, so a later call can begin again from the same state.
        XMLPlatformUtils::Terminate();
        error = "no Shift_JIS transcoder";
        return false;
    }
    // Both members are set together, only after every step has succeeded; the destructor relies on
    // this.
    m_transcoder = transcoder;
    m_started = true;
    return true;
}

void UtilXercesSession::ToShiftJis(const XMLCh* text, size_t length, std::string& out) {
    out.clear();
    if (!text) return;
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i) ascii = text[i] < 0x80;
    if (ascii || !m_transcoder) {
        out.reserve(length);
        for (size_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
        return;
    }
    // Shift_JIS takes at most two bytes per UTF-16 unit.
    out.resize(length * 2 + 2);
    size_t done = 0;
    size_t written = 0;
    // One call may convert only part of a long text, so the loop resumes at the first unconsumed
    // unit and appends behind the bytes already written.
    while (done < length) {
        XMLSize_t eaten = 0;
        const XMLSize_t count =
            m_transcoder->transcodeTo(text + done, length - done, reinterpret_cast<XMLByte*>(&out[written]),
                                      out.size() - written, eaten, XMLTranscoder::UnRep_RepChar);
        // Without progress the loop would never end; the output then stops at what was converted
        // so far.
        if (eaten == 0) break;
        done += eaten;
        written += count;
    }
    out.resize(written);
}

std::string UtilXercesSession::ToShiftJis(const XMLCh* text) {
    std::string out;
    ToShiftJis(text, text ? XMLString::stringLen(text) : 0, out);
    return out;
}

bool UtilXercesSession::IsXmlName(std::string_view name) {
    if (name.empty()) return false;
    // A byte yields at most one UTF-16 unit, so the byte count bounds the length.
    std::vector<XMLCh> wide(name.size() + 1);
    size_t length = 0;
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        for (char c : name) wide[length++] = static_cast<XMLCh>(c);
    } else {
        if (!m_transcoder) return false;
        std::vector<unsigned char> sizes(name.size() + 1);
        XMLSize_t eaten = 0;
        try {
            length = m_transcoder->transcodeFrom(reinterpret_cast<const XMLByte*>(name.data()), name.size(),
                                                 wide.data(), wide.size(), eaten, sizes.data());
        } catch (const XMLException&) {
            return false;
        }
        if (eaten != name.size()) return false;
    }
    return XMLChar1_0::isValidName(wide.data(), length);
}

bool UtilXercesSession::IsShiftJis(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return true;
    // fgTransService is usable only between Initialize and Terminate.
    if (!m_started) return false;
    // A transcoder of its own, so that a lead byte it keeps waiting for its second byte never
    // reaches another text; a LF behind the text (never a second byte) ends the last character.
    XMLTransService::Codes result = XMLTransService::Ok;
    std::unique_ptr<XMLTranscoder> transcoder;
    try {
        transcoder.reset(XMLPlatformUtils::fgTransService->makeNewTranscoderFor("Shift_JIS", result, kTranscoderBlock));
    } catch (...) {
        return false;
    }
    if (!transcoder) return false;
    const std::string ended = std::string(text) + "\n";
    std::vector<XMLCh> wide(ended.size() + 1);
    std::vector<unsigned char> sizes(ended.size() + 1);
    XMLSize_t eaten = 0;
    XMLSize_t length = 0;
    try {
        length = transcoder->transcodeFrom(reinterpret_cast<const XMLByte*>(ended.data()), ended.size(), wide.data(),
                                           wide.size(), eaten, sizes.data());
    } catch (const XMLException&) {
        return false;
    }
    // If the last unit is not the LF, the appended byte was not read as a character of its own, so
    // the text ended in the middle of one.
    if (eaten != ended.size() || length == 0 || wide[length - 1] != '\n') return false;
    size_t bytes = 0;
    for (XMLSize_t i = 0; i < length; ++i) {
        // The converter's substitutes for bytes that are no character: SUB and U+FFFD.
        const XMLCh c = wide[i];
        if (c == 0xFFFD || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
        bytes += sizes[i];
    }
    // The sizes must account for every input byte: 0x82 0xA0 plus the LF gives 2 + 1 = 3, equal to
    // ended.size().
    return bytes == ended.size();
}
