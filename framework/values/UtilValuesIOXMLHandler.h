#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <xercesc/sax2/DefaultHandler.hpp>

#include "framework/base/BaseString.h"
#include "framework/values/UtilValues.h"
#include "framework/values/UtilXercesSession.h"

// Reads one values-XML text into a tree with the SAX2 parser of xerces-c (namespaces,
// validation and schemas off). In load mode the elements inside a root "values" or
// "results" become new nodes appended under the tree's root (the characters of a
// "results" document become values); in merge mode the elements inside "values" are
// matched against existing nodes, by position below a "list" node (entries missing in the
// tree are made from the list's class template) and by name elsewhere, and change their
// values. Names and texts are converted to Shift_JIS with the session's transcoder.
//
// The parser fetches nothing: a document with a DOCTYPE is refused, external DTDs are
// not loaded, an external entity resolves to an empty text, and entity expansion is
// limited. Elements nested deeper than kMaxDepth are refused. Whatever was built before
// a failure stays in the tree. One handler serves one parse on one thread.
class UtilValuesIOXMLHandler : public XERCES_CPP_NAMESPACE::DefaultHandler {
public:
    static constexpr size_t kMaxDepth = 256;

    explicit UtilValuesIOXMLHandler(UtilXercesSession& session);

    // The tree to fill (it must outlive the parse) and the mode: false load, true merge.
    // The current node becomes the root. Answers true.
    bool SetTarget(UtilValues& tree, bool merge);

    // Parses the whole text. true when the parser reached the end of a well-formed
    // document; false with the parser's reason (and line) in error otherwise.
    bool Parse(std::string_view text, std::string& error);

    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                      const XERCES_CPP_NAMESPACE::Attributes& attributes) override;
    void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName) override;
    void characters(const XMLCh* chars, const XMLSize_t length) override;
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& exception) override;
    // Refuses the document.
    void startDTD(const XMLCh* name, const XMLCh* publicId, const XMLCh* systemId) override;
    // An empty text in place of any external entity.
    XERCES_CPP_NAMESPACE::InputSource* resolveEntity(const XMLCh* publicId, const XMLCh* systemId) override;

private:
    // What the start of an open element did, undone by its end.
    enum class Opened : uint8_t { Flag, Node, Ignored };

    void StartLoad(const XERCES_CPP_NAMESPACE::Attributes& attributes);
    void StartMerge(const XERCES_CPP_NAMESPACE::Attributes& attributes);
    // The attribute's Shift_JIS text, or fallback when absent.
    std::string Attribute(const XERCES_CPP_NAMESPACE::Attributes& attributes, const XMLCh* name,
                          const char* fallback);
    // The node id of the list entry at the list's merge cursor, made from the class
    // template when missing; -1 when it cannot be made.
    int ListEntry(UtilValuesNode& list);
    // Gives the pending run of characters to the node it belongs to.
    void FlushRun();

    UtilXercesSession& m_session;
    UtilValues* m_tree = nullptr;
    bool m_merge = false;
    bool m_values = false;
    bool m_results = false;
    int m_currentId = 0;
    std::vector<Opened> m_open;
    size_t m_skipDepth = 0;  // > 0 inside an element whose subtree is ignored
    bool m_failed = false;
    std::string m_failure;
    std::string m_name;  // the element being started
    std::string m_run;
    bool m_runPending = false;
    int m_runId = 0;

    const BaseString m_type{"type"};
    const BaseString m_class{"class"};
    // The attributes copied to a node: load mode all, merge mode the first six.
    const std::vector<std::pair<const XMLCh*, BaseString>> m_copied;
};
