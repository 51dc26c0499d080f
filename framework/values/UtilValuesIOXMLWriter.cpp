/*
 * Turns a tree into text with an explicit stack instead of recursion. Write visits the root, then
 * for the top frame its next child; Open appends the start of an element and tells Write whether a
 * frame, and so an end tag, is needed. IsXmlName remembers its answers, as names repeat in lists.
 * The output string is built as the walk goes, so after a false return it holds an unfinished text
 * that must not be used.
 */
#include "framework/values/UtilValuesIOXMLWriter.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";

void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth), '\t'); }

std::string PathOf(const UtilValues& tree, int id) {
    BaseString path = tree.GetFullPathName(id);
    return path.GetStringPtr() ? path.ToStdString() : std::string();
}

}  // namespace

UtilValuesIOXMLWriter::UtilValuesIOXMLWriter(UtilXercesSession& session, size_t limit)
    : m_session(session), m_limit(limit) {}

bool UtilValuesIOXMLWriter::AppendEscaped(std::string& out, const char* text) {
    for (const char* p = text; *p; ++p) {
        // Unsigned, so that the high bytes of Shift_JIS text are not taken for control bytes.
        // Escaping byte by byte works because a second byte is 0x40 or above, while the escaped
        // characters lie below that.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (c < 0x20) return false;
                out += static_cast<char>(c);
        }
    }
    return true;
}

bool UtilValuesIOXMLWriter::IsXmlName(const std::string& name) {
    auto known = m_names.find(name);
    if (known != m_names.end()) return known->second;
    const bool valid = m_session.IsXmlName(name);
    m_names.emplace(name, valid);
    return valid;
}

UtilValuesIOXMLWriter::Written UtilValuesIOXMLWriter::Open(const UtilValues& tree, int id, int depth,
                                                           bool writeAll, std::string& name, std::string& out,
                                                           std::string& error) {
    UtilValuesNode node = id < 0 ? UtilValuesNode(0, 0, kHandleNull) : tree.GetNode(id);
    if (node.IsNull()) {
        error = "no node " + std::to_string(id);
        return Written::Failed;
    }
    // Decided before anything is appended, so a left-out node leaves no trace, and its children
    // are not visited because no frame is pushed.
    if (!writeAll) {
        UtilValue save = node.GetAttribute(m_save);
        if (!save.IsNull() && !save.GetBool()) return Written::LeftOut;
    }
    name = depth == 0 ? std::string("values") : node.GetName().ToStdString();
    if (!IsXmlName(name)) {
        error = "node name is not an XML name: " + PathOf(tree, id);
        return Written::Failed;
    }
    Indent(out, depth);
    out += '<';
    out += name;
    bool clean = true;
    auto attribute = [&](const char* label, const char* text) {
        if (!text || !*text) return;
        out += ' ';
        out += label;
        out += "=\"";
        // AppendEscaped stands first so that it runs even when an earlier attribute has failed;
        // the flag is looked at once, after the last one.
        clean = AppendEscaped(out, text) && clean;
        out += '"';
    };
    UtilValue type = node.GetAttribute(m_type);
    const char* typeText = type.IsNull() ? nullptr : type.GetStringPtr();
    // Left out because the reader takes an absent type as "string".
    if (typeText && std::strcmp(typeText, "string") != 0) attribute("type", typeText);
    bool ok = true;
    attribute("value", tree.GetStringPtr(id, &ok));
    UtilValue save = node.GetAttribute(m_save);
    attribute("save", save.IsNull() ? nullptr : save.GetStringPtr());
    static constexpr const char* kLabels[4] = {"class", "const", "min", "max"};
    for (int i = 0; i < 4; ++i) {
        UtilValue value = node.GetAttribute(m_others[i]);
        attribute(kLabels[i], value.IsNull() ? nullptr : value.GetStringPtr());
    }
    if (!clean) {
        error = "control character in a text of " + PathOf(tree, id);
        return Written::Failed;
    }
    // Counts children that will be left out too, so a node with only such children gets a start
    // and an end tag with nothing between.
    if (tree.GetSizeOfChildlen(id) > 0) {
        out += ">\r\n";
        return Written::Parent;
    }
    out += "/>\r\n";
    return Written::Element;
}

bool UtilValuesIOXMLWriter::Write(const UtilValues& tree, bool writeAll, std::string& out,
                                  std::string& error) {
    struct Frame {
        int id;
        int depth;
        int next;
        std::string name;
    };
    out = kDeclaration;
    std::vector<Frame> open;
    std::string name;
    auto visit = [&](int id, int depth) {
        const Written written = Open(tree, id, depth, writeAll, name, out, error);
        if (written == Written::Parent) open.push_back({id, depth, 0, name});
        return written != Written::Failed;
    };
    if (!visit(0, 0)) return false;
    while (!open.empty()) {
        // Checked once per step, so the text can pass the limit by what one step adds before the
        // write stops.
        if (out.size() > m_limit) {
            error = "text larger than " + std::to_string(m_limit) + " bytes";
            return false;
        }
        Frame& top = open.back();
        if (top.next < tree.GetSizeOfChildlen(top.id)) {
            // next is advanced and the depth copied before visit, which may push a frame and move
            // the vector: top must not be used after that call.
            const int child = tree.GetChildId(top.id, top.next++);
            const int depth = top.depth + 1;
            if (!visit(child, depth)) return false;
            continue;
        }
        Indent(out, top.depth);
        out += "</";
        out += top.name;
        out += ">\r\n";
        open.pop_back();
    }
    // Needed for text added by the last step, or by a root without children, where the loop does
    // not run.
    if (out.size() > m_limit) {
        error = "text larger than " + std::to_string(m_limit) + " bytes";
        return false;
    }
    return true;
}
