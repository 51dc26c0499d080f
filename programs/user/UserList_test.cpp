/*
 * Checks UserList against small trees built by List: which entry Find gives, that changes of a
 * tree count from the next call, which names PlainEntries reports and that the comparison is plain
 * equality. The last test measures processor time through FindMs to show that an unknown name runs
 * the hash rounds too. Entries found are compared by node name, so that no test depends on the ids
 * a tree gives out.
 */
#include "programs/user/UserList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/values/UtilValue.h"
#include "platform/Crypt.h"
#include "platform/ProcessCpuTime.h"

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

// Builds a tree with the entries as children of "/userList", plus a bob outside it whose password
// must not match. Without entries the tree has no "/userList" node at all.
UtilValues List(const std::vector<Entry>& entries) {
    UtilValues tree(0, 0, kHandleReference);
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
    // bob's second password reaches c because the search goes on after b fails. A missing password
    // (carol) matches nothing, while an empty one (dave) matches the empty text. erin's stored
    // hash given as the password is refused. gina's bare "$6$" counts as a crypt form and so does
    // not match itself; hal's "$1$plain" counts as plain text and does.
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
    UserList list;
    for (const auto& c : cases) {
        const int found = list.Find(tree, c.name, c.password);
        EXPECT_EQ(found < 0 ? "" : tree.GetNodeName(found).ToStdString(), c.child)
            << c.name << " / " << c.password;
    }
}

TEST(UserListTest, WithoutAListNothingMatches) {
    UserList list;
    EXPECT_EQ(list.Find(List({}), "bob", "outside"), -1);
    UtilValues empty(0, 0, kHandleReference);
    // Here the list exists but has no children, unlike the tree above.
    empty.PutValue("/userList", UtilValue(""));
    EXPECT_EQ(list.Find(empty, "", ""), -1);
}

TEST(UserListTest, EachChangeOfTheListCountsFromTheNextFind) {
    UtilValues tree = List({{"a", "alice", "pw-a"}, {"b", "bob", "pw-b"}});
    UserList list;
    // The steps run in order on one tree, each on top of the changes before it. The new bea (c)
    // has no password at first, so b is still found; once it has one, c comes first. The last step
    // assigns a new tree to the same variable, so only the revision tells Find that its index is
    // stale.
    const struct {
        const char* change;
        std::function<void(UtilValues&)> apply;
        const char* name;
        const char* password;
        const char* child;  // the entry found, "" for none
    } steps[] = {
        {"none", [](UtilValues&) {}, "alice", "pw-a", "a"},
        {"password", [](UtilValues& t) { t.SetString("/userList/a/password", "pw-a2"); }, "alice", "pw-a", ""},
        {"none", [](UtilValues&) {}, "alice", "pw-a2", "a"},
        {"name", [](UtilValues& t) { t.SetString("/userList/b/name", "bea"); }, "bob", "pw-b", ""},
        {"added namesake ahead", [](UtilValues& t) { t.PutValue("/userList/c[0]/name", UtilValue("bea")); },
         "bea", "pw-b", "b"},
        {"its password", [](UtilValues& t) { t.PutValue("/userList/c/password", UtilValue("pw-b")); }, "bea",
         "pw-b", "c"},
        {"deleted", [](UtilValues& t) { t.DeleteNode(t.GetId("/userList/c")); }, "bea", "pw-b", "b"},
        {"another tree", [](UtilValues& t) { t = List({{"d", "alice", "pw-a2"}}); }, "alice", "pw-a2", "d"},
    };
    for (const auto& step : steps) {
        step.apply(tree);
        const int found = list.Find(tree, step.name, step.password);
        EXPECT_EQ(found < 0 ? "" : tree.GetNodeName(found).ToStdString(), step.child) << step.change;
    }
}

TEST(UserListTest, PlainEntriesNameTheEntriesWithoutACryptForm) {
    // dave's empty password is a plain one; carol, who has none, is left out.
    const UtilValues tree = List({{"a", "alice", "pw-a"},
                                  {"b", "erin", kSha512Secret},
                                  {"c", "frank", kYescryptS3cret},
                                  {"d", "dave", ""},
                                  {"e", "carol", nullptr},
                                  {"f", "hal", "$1$plain"}});
    EXPECT_EQ(UserList::PlainEntries(tree), (std::vector<std::string>{"alice", "dave", "hal"}));
}

TEST(UserListTest, ConstantTimeEqualsIsPlainEquality) {
    // In the last pair the strings differ only after a zero byte, which a comparison ending at the
    // first zero would miss.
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

// Milliseconds of this thread's processor time one Find takes: the crypt rounds run on the
// caller's thread, and processor time, unlike the time on the clock, does not grow while a busy
// machine keeps the thread waiting.
double FindMs(UserList& list, const UtilValues& tree, const std::string& name) {
    const uint64_t start = platform::ThreadCpuTimeMicroseconds();
    // The password must be wrong for the names measured, so that no namesake ends the search
    // early.
    EXPECT_EQ(list.Find(tree, name, "pw-Wrong"), -1);
    return static_cast<double>(platform::ThreadCpuTimeMicroseconds() - start) / 1000.0;
}

TEST(UserListTest, AnUnknownNameCostsTheHashRoundsOfAKnownOne) {
    // A costly crypt form, so that the rounds stand far above everything else a Find does.
    const std::optional<std::string> costly = platform::CryptForm("secret", "$6$rounds=400000$abcdefgh$");
    // If the rounds were not taken over, the times below would prove nothing.
    ASSERT_TRUE(costly && costly->starts_with("$6$rounds=400000$"));
    // The crypt form stands second, so the list's first entry alone would not supply one for
    // unknown names.
    const UtilValues tree = List({{"a", "alice", "pw-plain"}, {"b", "bob", costly->c_str()}});
    UserList list;
    double known = 1e9;
    // The smallest of three runs is kept: disturbances only add time, and the first run also reads
    // the list.
    for (int i = 0; i < 3; ++i) known = std::min(known, FindMs(list, tree, "bob"));
    // A quarter leaves room for noise: with 200 ms for bob, nobody must take at least 50 ms, far
    // above a bare look-up.
    EXPECT_GE(FindMs(list, tree, "nobody"), known / 4) << "known name: " << known << " ms";
}

}  // namespace
