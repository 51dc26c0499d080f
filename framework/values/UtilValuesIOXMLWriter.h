#pragma once

#include <string>
#include <unordered_map>

#include "framework/base/BaseString.h"
#include "framework/values/UtilValues.h"
#include "framework/values/UtilXercesSession.h"

// Writes a tree as values-XML text: the Shift_JIS declaration, then the root as the
// element "values" and every node depth-first as an element named after it, one line
// each, indented by one TAB per depth, with the attributes type (unless "string" or
// empty), value, save, class, const, min and max where not empty, and CR LF line ends.
// Attribute texts are escaped (& < > ' " and TAB, LF, CR as character references). Unless
// writeAll is set, a node whose "save" attribute reads false is left out with its subtree.
//
// Texts are the tree's bytes. A node name that is not an XML name, a text with a control
// byte XML cannot carry, or a text longer than the limit fails the whole write, so no text
// that cannot be read back is produced. Iterative (any depth); linear in the tree's size.
class UtilValuesIOXMLWriter {
public:
    UtilValuesIOXMLWriter(UtilXercesSession& session, size_t limit);

    // The whole text into out; false with the reason (naming the node's path) in error.
    bool Write(const UtilValues& tree, bool writeAll, std::string& out, std::string& error);
    // Appends the escaped text; false for a control byte XML cannot carry.
    static bool AppendEscaped(std::string& out, const char* text);

private:
    enum class Written { Element, Parent, LeftOut, Failed };

    // Writes the start of the node's element; Parent when its children and end tag follow.
    Written Open(const UtilValues& tree, int id, int depth, bool writeAll, std::string& name,
                 std::string& out, std::string& error);
    bool IsXmlName(const std::string& name);

    UtilXercesSession& m_session;
    size_t m_limit;
    std::unordered_map<std::string, bool> m_names;
    const BaseString m_save{"save"};
    const BaseString m_type{"type"};
    const BaseString m_others[4] = {BaseString("class"), BaseString("const"), BaseString("min"),
                                    BaseString("max")};
};
