/*
 * Fills a values tree from XML by reacting to SAX events. SetTarget must come before each Parse,
 * since Parse resets the parsing state but neither the mode nor the node it starts from.
 * startElement hands an element to StartLoad or StartMerge, which make it the current node, and
 * endElement steps back to the parent by popping the matching entry of m_open. A refused element
 * is counted in m_skipDepth instead, so its subtree passes without touching the tree. Failures
 * reach Parse either as exceptions or through the flag set by fatalError.
 */
#include "framework/values/UtilValuesIOXMLHandler.h"

#include <cstring>
#include <exception>
#include <memory>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "framework/values/UtilValueConvert.h"
#include "framework/values/UtilValuesNode.h"

XERCES_CPP_NAMESPACE_USE

namespace {

// Values files use no entities of their own; the limit only bounds a hostile document
// should a DOCTYPE ever get past the refusal.
constexpr XMLSize_t kEntityExpansionLimit = 100;
// Entries of m_copied used by each mode. Merging stops after the first six, so record_id and
// number must stay last in the constructor's list.
constexpr int kLoadAttributes = 8;
constexpr int kMergeAttributes = 6;

// The node value for an element: its "value" text read by its "type" text.
UtilValue TypedValue(const std::string& type, const std::string& text) {
    if (type == "long") return UtilValue(util_value::TextToLong(text));
    if (type == "float") return UtilValue(util_value::TextToFloat(text.c_str()));
    if (type == "bool") return UtilValue(UtilValue(text.c_str()).GetBool());
    return UtilValue(text.c_str());
}

bool IsRootName(const std::string& name, bool merge) {
    return name == "values" || (!merge && name == "results");
}

}  // namespace

UtilValuesIOXMLHandler::UtilValuesIOXMLHandler(UtilXercesSession& session)
    : m_session(session), m_copied{{u"type", BaseString("type")},
                                   {u"save", BaseString("save")},
                                   {u"class", BaseString("class")},
                                   {u"const", BaseString("const")},
                                   {u"min", BaseString("min")},
                                   {u"max", BaseString("max")},
                                   {u"record_id", BaseString("record_id")},
                                   {u"number", BaseString("number")}} {}

bool UtilValuesIOXMLHandler::SetTarget(UtilValues& tree, bool merge) {
    m_tree = &tree;
    m_merge = merge;
    m_currentId = 0;
    return true;
}

bool UtilValuesIOXMLHandler::Parse(std::string_view text, std::string& error) {
    m_values = m_results = false;
    m_open.clear();
    m_skipDepth = 0;
    m_failed = false;
    m_failure.clear();
    m_runPending = false;
    try {
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
        reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
        reader->setFeature(XMLUni::fgXercesSchema, false);
        reader->setFeature(XMLUni::fgXercesLoadSchema, false);
        reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        reader->setProperty(XMLUni::fgXercesSecurityManager, &security);
        reader->setContentHandler(this);
        reader->setErrorHandler(this);
        reader->setEntityResolver(this);
        reader->setLexicalHandler(this);
        // The final false leaves the buffer with the caller: the source reads text in place, so it
        // must stay valid until parse returns.
        MemBufInputSource input(reinterpret_cast<const XMLByte*>(text.data()), text.size(), u"values", false);
        reader->parse(input);
    } catch (const SAXParseException& e) {
        // SAXParseException derives from SAXException, so it has to be caught first or the line
        // number would be lost.
        error = m_session.ToShiftJis(e.getMessage()) + " at line " + std::to_string(e.getLineNumber());
        return false;
    } catch (const SAXException& e) {
        error = m_session.ToShiftJis(e.getMessage());
        return false;
    } catch (const OutOfMemoryException&) {
        error = "out of memory";
        return false;
    } catch (const XMLException& e) {
        error = m_session.ToShiftJis(e.getMessage());
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    } catch (...) {
        error = "?";
        return false;
    }
    // A fatal error can end the parse before an end tag has flushed the last characters, so they
    // are handed over here. The exception paths above return without doing so.
    FlushRun();
    if (m_failed) {
        error = m_failure;
        return false;
    }
    return true;
}

void UtilValuesIOXMLHandler::startElement(const XMLCh*, const XMLCh*, const XMLCh* qName,
                                          const Attributes& attributes) {
    FlushRun();
    // The depth is the entries in m_open plus the skipped elements, so skipped ones count too:
    // with 256 open, the next start tag throws, and Parse turns that into its error.
    if (m_open.size() + m_skipDepth >= kMaxDepth) throw SAXException("elements nested too deep");
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    m_session.ToShiftJis(qName, XMLString::stringLen(qName), m_name);
    if (IsRootName(m_name, m_merge)) {
        (m_name == "values" ? m_values : m_results) = true;
        m_open.push_back(Opened::Flag);
    } else if (!m_values && !m_results) {
        // Recorded although nothing is done, so that the end tag pops this entry and not its
        // parent's.
        m_open.push_back(Opened::Ignored);
    } else if (m_merge) {
        StartMerge(attributes);
    } else {
        StartLoad(attributes);
    }
}

std::string UtilValuesIOXMLHandler::Attribute(const Attributes& attributes, const XMLCh* name,
                                              const char* fallback) {
    const XMLCh* value = attributes.getValue(name);
    return value ? m_session.ToShiftJis(value) : std::string(fallback);
}

void UtilValuesIOXMLHandler::StartLoad(const Attributes& attributes) {
    const std::string type = Attribute(attributes, u"type", "string");
    UtilValuesNode node(0, 0, kHandleNewValue);
    node.SetName(BaseString(m_name));
    node.SetValue(TypedValue(type, Attribute(attributes, u"value", "")));
    node.SetAttribute(m_type, UtilValue(type.c_str()));
    // Starts at 1 because entry 0, type, was set above with "string" as its default. The others
    // are stored as empty texts when absent.
    for (int i = 1; i < kLoadAttributes; ++i) {
        const auto& [xmlName, name] = m_copied[static_cast<size_t>(i)];
        node.SetAttribute(name, UtilValue(Attribute(attributes, xmlName, "").c_str()));
    }
    const int id = m_tree->AddNode(node, m_currentId, -1);
    if (id == -1) {
        // The refused element is not in m_open; the 1 stands for it, and its own end tag brings
        // the count back to 0.
        m_skipDepth = 1;
        return;
    }
    m_currentId = id;
    m_open.push_back(Opened::Node);
}

int UtilValuesIOXMLHandler::ListEntry(UtilValuesNode& list) {
    // The list's number is its merge cursor: the first entry element takes child 0, the next child
    // 1, whatever the elements are called. It moves only when an entry is returned.
    const int position = list.GetNumber();
    int entry = m_tree->GetChildId(m_currentId, position);
    if (entry == -1) {
        // Without its template the tree would make an entry with an empty name. An empty class
        // names "/_class" itself, and a template that holds the list would be copied into
        // itself: each entry would double the tree, so neither makes entries.
        UtilValue className = list.GetAttribute(m_class);
        const char* name = className.IsNull() ? nullptr : className.GetStringPtr();
        if (!name || !*name) return -1;
        std::string templatePath = "/_class/";
        templatePath += name;
        const int templateId = m_tree->GetId(templatePath.c_str());
        if (templateId == -1) return -1;
        // The walk starts at the list itself and ends before the root. For a list at /_class/t/x
        // with class "t" the template is /_class/t, which is met at the second step, so no entry
        // is made.
        for (int id = m_currentId; id > 0; id = m_tree->GetParentId(id))
            if (id == templateId) return -1;
        if (!m_tree->NewChildNode(m_currentId, position)) return -1;
        entry = m_tree->GetChildId(m_currentId, position);
        if (entry == -1) return -1;
    }
    list.SetNumber(position + 1);
    return entry;
}

void UtilValuesIOXMLHandler::StartMerge(const Attributes& attributes) {
    UtilValuesNode current = m_tree->GetNode(m_currentId);
    UtilValue currentType = current.GetAttribute(m_type);
    const bool list = !currentType.IsNull() && std::strcmp(currentType.GetStringPtr(), "list") == 0;
    int id = list ? ListEntry(current) : current.FindChild(BaseString(m_name));
    if (id == -1 && !list) {
        UtilValuesNode node(0, 0, kHandleNewValue);
        node.SetName(BaseString(m_name));
        id = m_tree->AddNode(node, m_currentId, -1);
    }
    if (id == -1) {
        m_skipDepth = 1;
        return;
    }
    const std::string type = Attribute(attributes, u"type", "string");
    // The value is read by the type the document gives, even where the node's own type attribute
    // differs.
    m_tree->SetValue(id, TypedValue(type, Attribute(attributes, u"value", "")));
    UtilValuesNode matched = m_tree->GetNode(id);
    matched.SetAttribute(m_type, UtilValue(type.c_str()));
    for (int i = 1; i < kMergeAttributes; ++i) {
        const auto& [xmlName, name] = m_copied[static_cast<size_t>(i)];
        matched.SetAttribute(name, UtilValue(Attribute(attributes, xmlName, "").c_str()));
    }
    // Rewinds the cursor, so that if this node is a list its first entry element matches child 0,
    // also when the document names the list a second time.
    matched.SetNumber(0);
    m_currentId = id;
    m_open.push_back(Opened::Node);
}

void UtilValuesIOXMLHandler::endElement(const XMLCh*, const XMLCh*, const XMLCh* qName) {
    FlushRun();
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    if (m_open.empty()) return;
    const Opened opened = m_open.back();
    m_open.pop_back();
    if (opened == Opened::Flag) {
        m_session.ToShiftJis(qName, XMLString::stringLen(qName), m_name);
        (m_name == "values" ? m_values : m_results) = false;
    } else if (opened == Opened::Node) {
        const int parent = m_tree->GetParentId(m_currentId);
        if (parent != -1) m_currentId = parent;
    }
}

void UtilValuesIOXMLHandler::characters(const XMLCh* chars, const XMLSize_t length) {
    if (m_merge || !m_results || m_skipDepth > 0) return;
    // The parser may deliver one text in several pieces. They are gathered until the next tag, and
    // the node is noted with the first piece.
    if (!m_runPending) {
        m_run.clear();
        m_runPending = true;
        m_runId = m_currentId;
    }
    std::string piece;
    m_session.ToShiftJis(chars, length, piece);
    m_run += piece;
}

void UtilValuesIOXMLHandler::FlushRun() {
    if (!m_runPending) return;
    m_runPending = false;
    // Replaces the node's text, so of several runs in one element the last one stays.
    m_tree->SetString(m_runId, m_run.c_str());
}

void UtilValuesIOXMLHandler::fatalError(const SAXParseException& exception) {
    // Does not throw, so parse returns normally and Parse looks at m_failed afterwards. Only the
    // first error is kept.
    if (m_failed) return;
    m_failed = true;
    m_failure = m_session.ToShiftJis(exception.getMessage()) + " at line " +
                std::to_string(exception.getLineNumber());
}

void UtilValuesIOXMLHandler::startDTD(const XMLCh*, const XMLCh*, const XMLCh*) {
    throw SAXException("a DOCTYPE is not allowed");
}

InputSource* UtilValuesIOXMLHandler::resolveEntity(const XMLCh*, const XMLCh*) {
    // Static because the source refers to the byte without copying it. The parser takes ownership
    // of the returned source.
    static const XMLByte kNothing = 0;
    return new MemBufInputSource(&kNothing, 0, u"empty", false);
}
