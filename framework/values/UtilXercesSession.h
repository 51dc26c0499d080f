#pragma once

#include <string>
#include <string_view>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class XMLTranscoder;
XERCES_CPP_NAMESPACE_END

// The xerces-c library as the values-XML reader and writer use it: started once with the
// default locale, with its "Shift_JIS" transcoder (ICU), and shut down by the destructor.
// Texts of the system are Shift_JIS bytes; they are converted with this transcoder only,
// never through the process locale. Not thread-safe: the owner serialises its use (and
// the library's start-up and shut-down are themselves process-wide).
class UtilXercesSession {
public:
    UtilXercesSession() = default;
    ~UtilXercesSession();
    UtilXercesSession(const UtilXercesSession&) = delete;
    UtilXercesSession& operator=(const UtilXercesSession&) = delete;

    // Starts the library and makes the transcoder on the first call (about 1 ms); true
    // once started. On failure the reason is in error and a later call tries again.
    bool Start(std::string& error);

    // The Shift_JIS bytes of a UTF-16 text; a character the code page lacks becomes its
    // substitute character. ASCII is copied without the transcoder.
    void ToShiftJis(const XMLCh* text, size_t length, std::string& out);
    std::string ToShiftJis(const XMLCh* text);

    // Whether the Shift_JIS bytes form an XML 1.0 name (namespaces off, so ":" is a name
    // character); false for bytes that are not valid Shift_JIS.
    bool IsXmlName(std::string_view name);
    // Whether the bytes are whole Shift_JIS characters of the code page (ASCII always is).
    // Makes a transcoder of its own for the check (some microseconds).
    bool IsShiftJis(std::string_view text);

private:

    bool m_started = false;
    XERCES_CPP_NAMESPACE::XMLTranscoder* m_transcoder = nullptr;
};
