#include "programs/user/UserList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/values/UtilValue.h"

namespace {

// "secret" under SHA-512-crypt (openssl passwd -6 -salt abcdefgh secret) and "s3cret" under
// yescrypt, made outside this code.
constexpr const char* kSha512Secret =
    "$6$abcdefgh$ltjgWl6579NluT/Vi1nwEvcil.G5Nbc4NiXZaNGStk8PSwGfQv72N2CKPPrVACtLtip/cZ/1GM/O6IND4WQhG.";
constexpr const char* kYescryptS3cret =
    "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$8c0O2L8gFA3jUVvwMFdXpZKM78kTwpdGJswaLb6IRr/";

struct Entry {
    const char* child;
    const char* name;      // null: no "name"
    const char* password;  // null: no "password"
};

UtilValues List(const std::vector<Entry>& entries) {
    UtilValues tree(0, 0, 3);
    tree.PutValue("/other/name", UtilValue("bob"));
    tree.PutValue("/other/password", UtilValue("outside"));
    for (const Entry& e : entries) {
        const std::string child = std::string("/userList/") + e.child;
        tree.PutValue(child.c_str(), UtilValue(""));
        if (e.name) tree.PutValue((child + "/name").c_str(), UtilValue(e.name));
        if (e.password) tree.PutValue((child + "/password").c_str(), UtilValue(e.password));
    }
    return tree;
}

TEST(UserListTest, FindGivesTheFirstEntryWhoseNameAndPasswordBothMatch) {
    const UtilValues tree = List({{"a", "alice", "pw-a"},
                                  {"b", "bob", "pw-b1"},
                                  {"c", "bob", "pw-b2"},
                                  {"d", "carol", nullptr},
                                  {"e", nullptr, "pw-e"},
                                  {"f", "dave", ""},
                                  {"g", "erin", kSha512Secret},
                                  {"h", "frank", kYescryptS3cret},
                                  {"i", "gina", "$6$"},
                                  {"j", "hal", "$1$plain"}});
    const struct {
        const char* name;
        const char* password;
        const char* child;  // the entry found, "" for none
    } cases[] = {
        {"alice", "pw-a", "a"},   {"alice", "pw-b1", ""},   {"Alice", "pw-a", ""},
        {"alice", "pw-a ", ""},   {"alice", "pw-", ""},     {"bob", "pw-b1", "b"},
        {"bob", "pw-b2", "c"},    {"bob", "outside", ""},   {"carol", "", ""},
        {"", "pw-e", ""},         {"dave", "", "f"},        {"dave", "x", ""},
        {"erin", "secret", "g"},  {"erin", "Secret", ""},   {"erin", kSha512Secret, ""},
        {"frank", "s3cret", "h"}, {"frank", "secret", ""},  {"gina", "$6$", ""},
        {"gina", "", ""},         {"hal", "$1$plain", "j"}, {"nobody", "pw-a", ""},
    };
    for (const auto& c : cases) {
        const int found = UserList::Find(tree, c.name, c.password);
        EXPECT_EQ(found < 0 ? "" : tree.GetNodeName(found).ToStdString(), c.child)
            << c.name << " / " << c.password;
    }
}

TEST(UserListTest, WithoutAListNothingMatches) {
    EXPECT_EQ(UserList::Find(List({}), "bob", "outside"), -1);
    UtilValues empty(0, 0, 3);
    empty.PutValue("/userList", UtilValue(""));
    EXPECT_EQ(UserList::Find(empty, "", ""), -1);
}

TEST(UserListTest, PlainEntriesNameTheEntriesWithoutACryptForm) {
    const UtilValues tree = List({{"a", "alice", "pw-a"},
                                  {"b", "erin", kSha512Secret},
                                  {"c", "frank", kYescryptS3cret},
                                  {"d", "dave", ""},
                                  {"e", "carol", nullptr},
                                  {"f", "hal", "$1$plain"}});
    EXPECT_EQ(UserList::PlainEntries(tree), (std::vector<std::string>{"alice", "dave", "hal"}));
}

TEST(UserListTest, ConstantTimeEqualsIsPlainEquality) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {{"", "", true},
                 {"abc", "abc", true},
                 {"abc", "abd", false},
                 {"abc", "ab", false},
                 {"ab", "abc", false},
                 {"", "a", false},
                 {std::string("a\0b", 3), std::string("a\0c", 3), false}};
    for (const auto& c : cases)
        EXPECT_EQ(UserList::ConstantTimeEquals(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

}  // namespace
