/*
 * Pins down how BaseString behaves through its handles: copying, comparison, ordering, searching,
 * cutting and editing. Much of it concerns edges, namely handles without a body, texts around the
 * comparison limit and indexes outside the text. Table-driven tests wrap each case in SCOPED_TRACE
 * so that a failure names its input. Expected texts go through Text, which keeps a missing body
 * apart from an empty string.
 */
#include "framework/base/BaseString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/base/testing/BaseTestTables.h"

namespace {

class BaseStringTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this member is constructed before the test
    // body and destroyed after it.
    BaseTestTables m_tables;
};

// The pointer is checked first because a handle without body has a null text, while an empty
// string has a valid pointer.
std::string Text(const BaseString& s) { return s.GetStringPtr() ? s.ToStdString() : "<none>"; }

TEST_F(BaseStringTest, Construction) {
    EXPECT_EQ(Text(BaseString(static_cast<const char*>(nullptr))), "");
    EXPECT_EQ(BaseString(static_cast<const char*>(nullptr)).GetLength(), 0);
    EXPECT_EQ(Text(BaseString(7, 0, kHandleNewValue)), "7");
    EXPECT_EQ(Text(BaseString(-5, 0, kHandleNewValue)), "-5");
    EXPECT_EQ(Text(BaseString(0, 0, kHandleNull)), "<none>");
    // Copying a reference handle shares its body, so the Set below is visible through the copy;
    // the value handle further down gets a copy of its own.
    BaseString reference(3, 0, kHandleReference);
    BaseString shared(reference);
    reference.Set("x");
    EXPECT_EQ(Text(shared), "x");
    BaseString value("a");
    BaseString copy(value);
    value.Set("b");
    EXPECT_EQ(Text(copy), "a");
    // The length 3 is given explicitly because a plain literal would end at the embedded zero.
    EXPECT_EQ(BaseString(std::string("a\0b", 3)).GetLength(), 3);
}

TEST_F(BaseStringTest, EqualityAndTheLengthLimit) {
    // The two lengths sit on either side of the limit: 10000 bytes still compare equal, 10001 no
    // longer do, not even with themselves.
    std::string t10000(10000, 'q'), t10001(10001, 'q');
    EXPECT_TRUE(BaseString(t10000).Equals(BaseString(t10000)));
    EXPECT_FALSE(BaseString(t10001).Equals(BaseString(t10001)));
    EXPECT_TRUE(BaseString(t10001).NotEquals(BaseString(t10001)));
    EXPECT_FALSE(BaseString(t10001) == t10001.c_str());
    EXPECT_TRUE(BaseString("ab") == "ab");
    EXPECT_TRUE(BaseString("ab") != "abc");
    // With no body to ask, both == and != answer false, so one is not the negation of the other
    // here.
    BaseString none(0, 0, kHandleNull);
    EXPECT_FALSE(none == "x");
    EXPECT_FALSE(none != "x");
    EXPECT_FALSE(none.Equals(BaseString("x")));
    EXPECT_FALSE(none.NotEquals(BaseString("x")));
    EXPECT_FALSE(BaseString("x").Equals(none));
}

TEST_F(BaseStringTest, OrderBySignedBytes) {
    struct Case {
        std::string a, b;
        bool less;
    };
    // The literal "\x82" "a" is split because 'a' is a hex digit and would otherwise be read as
    // part of the escape. In the last case the common length is 10001, above the limit, so the
    // shorter text is not less.
    const std::vector<Case> cases = {
        {"a", "ab", true}, {"ab", "a", false}, {"\x82" "a", "A", true}, {"A", "\x82", false},
        {"b", "a", false}, {"a", "a", false},  {std::string(10001, 'a'), std::string(10002, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 8) + " < " + c.b.substr(0, 8));
        EXPECT_EQ(BaseString(c.a).IsLess(BaseString(c.b)), c.less);
    }
    BaseString none(0, 0, kHandleNull);
    BaseString x("x");
    // Here the body of x does the comparing and sees a null left side, which ranks first. In
    // none.IsLess(x) there is no body to compare at all, hence false.
    EXPECT_TRUE(x.IsLess(none, x));
    EXPECT_FALSE(x.IsLess(x, none));
    EXPECT_FALSE(none.IsLess(x));
}

TEST_F(BaseStringTest, MapOrderIsStrictAlsoForLongTexts) {
    std::map<BaseString, int, BaseStringOrder> map;
    // The two keys differ only in byte 10005. IsLess answers false both ways at that length, which
    // would make them one key, so the map needs BaseStringOrder to keep them apart.
    std::string longA(10005, 'a'), longB = std::string(10004, 'a') + "b";
    map.emplace(BaseString(longA), 1);
    map.emplace(BaseString(longB), 2);
    map.emplace(BaseString("\x82"), 3);
    map.emplace(BaseString("A"), 4);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.begin()->second, 3);  // 0x82 sorts before ASCII
    EXPECT_EQ(map.at(BaseString(longB)), 2);
    EXPECT_EQ(map.count(BaseString(longA)), 1u);
}

TEST_F(BaseStringTest, FindAndSubString) {
    BaseString abc("abc");
    EXPECT_EQ(abc.Find("b", 5), -1);
    EXPECT_EQ(abc.Find("c", 0), 2);
    EXPECT_EQ(abc.Find("a", -3), 0);
    EXPECT_EQ(abc.Find(nullptr, 0), -1);
    BaseString abcd("abcd");
    EXPECT_EQ(Text(abcd.SubString(1, -1)), "bcd");
    EXPECT_EQ(Text(abcd.SubString(3, 1)), "");
    EXPECT_EQ(Text(abcd.SubString(4, -1)), "");
    EXPECT_EQ(Text(abcd.SubString(-7, 2)), "ab");
    EXPECT_EQ(Text(abcd.SubString(1, 99)), "bcd");
    // Cutting from a handle without body gives another handle without body, not an empty string.
    EXPECT_EQ(Text(BaseString(0, 0, kHandleNull).SubString(0, 1)), "<none>");
}

TEST_F(BaseStringTest, SubStringByDelimiter) {
    struct Case {
        const char* text;
        const char* delimiter;
        int from, to;
        const char* expected;
    };
    // In the path case the backslashes are at 2 and 4, so -2 starts at 4 + 1 = 5 and yields
    // "f.txt". Index -9 reaches before the first occurrence and counts as the start of the text.
    const std::vector<Case> cases = {
        {"a.b.c", ".", 0, -2, "a.b"}, {"a.b.c", ".", -2, -1, "c"},  {"a.b.c", ".", 2, 2, ""},
        {"a.b.c", ".", 5, -1, ""},    {"abc", ".", 0, -2, ""},      {"abc", ".", 0, -1, "abc"},
        {"C:\\x\\f.txt", "\\", -2, -1, "f.txt"}, {"/a/b/c", "/", 1, 2, "a"}, {"p/q", "/", 0, 1, "p"},
        {"a.b.c", ".", -3, -2, "b"},  {"a.b.c", ".", -9, 1, "a"},   {"a.b", nullptr, 0, -1, ""},
        {"xaaay", "aa", 1, -1, "ay"},  // occurrences may overlap: at 1 and 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.from) + "," + std::to_string(c.to));
        EXPECT_EQ(Text(BaseString(c.text).SubStringByDelimiter(c.delimiter, c.from, c.to)), c.expected);
    }
}

TEST_F(BaseStringTest, OnlyTheFirst256DelimitersCount) {
    std::string text;
    // Each number is followed by a comma, so the k-th comma ends the number k - 1: between commas
    // 255 and 256 stands "255".
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + ",";
    BaseString s(text);
    EXPECT_EQ(Text(s.SubStringByDelimiter(",", 255, 256)), "255");
    // Index 257 lies beyond the last recorded occurrence: it means the end of the text.
    EXPECT_EQ(Text(s.SubStringByDelimiter(",", 256, 257)), text.substr(text.find("256,")));
    // -2 names the 256th occurrence, not the real last one.
    EXPECT_EQ(Text(s.SubStringByDelimiter(",", -2, -1)), text.substr(text.find("256,")));
}

TEST_F(BaseStringTest, ReplaceAddAppend) {
    BaseString s("abc");
    EXPECT_FALSE(s.Replace("x", "y"));
    EXPECT_EQ(Text(s), "abc");
    EXPECT_FALSE(s.Replace("", "y"));
    BaseString t("aXbXc");
    EXPECT_TRUE(t.Replace("X", "XX"));
    EXPECT_EQ(Text(t), "aXXbXXc");
    EXPECT_EQ(Text(BaseString("ab").Add("cd")), "abcd");
    EXPECT_EQ(Text(BaseString("ab").Add(BaseString(0, 0, kHandleNull))), "ab");
    EXPECT_EQ(Text(BaseString(0, 0, kHandleNull).Add("cd")), "<none>");
    BaseString u("1");
    // Append returns the string itself, so the second call extends the same text.
    u.Append(BaseString("2")).Append(BaseString("3"));
    EXPECT_EQ(Text(u), "123");
    BaseString none(0, 0, kHandleNull);
    // Set does not create a body for a handle that has none, so the text stays null and the later
    // operations find nothing.
    none.Set("q");
    EXPECT_EQ(none.GetStringPtr(), nullptr);
    EXPECT_EQ(none.GetLength(), 0);
    EXPECT_EQ(none.Find("q", 0), -1);
    EXPECT_FALSE(none.Replace("q", "r"));
}

TEST_F(BaseStringTest, AStringBodyAnswersGetHandleWithoutBody) {
    // The body comes straight from the factory with no handle around it, so the test returns it
    // itself, under the same index 0 it was created with.
    BaseString* body = BaseStringFactory::Instance()->Create(0, 4);
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->GetHandle().IsNull());
    BaseStringFactory::Instance()->Destroy(0, body);
}

}  // namespace
