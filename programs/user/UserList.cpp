/*
 * Checks a name and password against the entries of "/userList". Find asks Read for a fresh index
 * when the tree's revision calls for it, then tries the password on the namesakes through
 * PasswordMatches, which picks plain comparison or crypt by the form of the stored text.
 * PlainEntries reads the tree directly and shares no state with Find.
 */
#include "programs/user/UserList.h"

#include "platform/Crypt.h"

namespace {

constexpr const char* kList = "/userList";

// The text of the child's node at name; false when the node is missing or holds no text.
bool TextOf(const UtilValues& tree, int child, const char* name, std::string& text) {
    const int id = tree.GetId(child, name);
    if (id < 0) return false;
    bool ok = true;
    const char* value = tree.GetStringPtr(id, &ok);
    if (!ok || !value) return false;
    // Set only on success: after false, text may still hold an earlier child's value in the loops
    // below.
    text = value;
    return true;
}

}  // namespace

bool UserList::ConstantTimeEquals(const std::string& a, const std::string& b) {
    // Unequal lengths leave a 1 that no later step clears: "ab" and "abc" agree in both compared
    // bytes, yet differ.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const size_t length = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool UserList::IsCryptForm(const std::string& stored) {
    return stored.starts_with("$y$") || stored.starts_with("$6$");
}

bool UserList::PasswordMatches(const std::string& stored, const std::string& given) {
    if (!IsCryptForm(stored)) return ConstantTimeEquals(stored, given);
    // The stored form is its own setting: crypt takes method, cost and salt from its start, so the
    // right password yields the same text again.
    const std::optional<std::string> form = platform::CryptForm(given, stored);
    return form && ConstantTimeEquals(*form, stored);
}

int UserList::Find(const UtilValues& tree, const std::string& name, const std::string& password) {
    const uint64_t revision = tree.GetRevision();
    // Revision 0 forces a read even though m_revision starts at 0; otherwise such a tree would not
    // be read at all.
    if (revision == 0 || revision != m_revision) {
        Read(tree);
        m_revision = revision;
    }
    const auto namesakes = m_byName.find(name);
    if (namesakes == m_byName.end()) {
        if (!m_dummyForm.empty()) (void)platform::CryptForm(password, m_dummyForm);
        return -1;
    }
    for (const Entry& entry : namesakes->second)
        if (PasswordMatches(entry.password, password)) return entry.id;
    return -1;
}

void UserList::Read(const UtilValues& tree) {
    m_byName.clear();
    m_dummyForm.clear();
    const int list = tree.GetId(kList);
    const int count = list < 0 ? 0 : tree.GetSizeOfChildlen(list);
    std::string name, stored;
    for (int position = 0; position < count; ++position) {
        const int child = tree.GetChildId(list, position);
        if (!TextOf(tree, child, "name", name) || !TextOf(tree, child, "password", stored)) continue;
        // Appending keeps list order, which makes Find's first hit the first matching child.
        m_byName[name].push_back({child, stored});
        if (m_dummyForm.empty() && IsCryptForm(stored)) m_dummyForm = stored;
    }
}

std::vector<std::string> UserList::PlainEntries(const UtilValues& tree) {
    std::vector<std::string> names;
    const int list = tree.GetId(kList);
    const int count = list < 0 ? 0 : tree.GetSizeOfChildlen(list);
    std::string name, stored;
    for (int position = 0; position < count; ++position) {
        const int child = tree.GetChildId(list, position);
        if (TextOf(tree, child, "name", name) && TextOf(tree, child, "password", stored) &&
            !IsCryptForm(stored))
            names.push_back(name);
    }
    return names;
}
