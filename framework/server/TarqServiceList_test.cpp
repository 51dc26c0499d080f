/*
 * Checks the service-list reader on a fixture tree that is imported anew for each test. Walks and
 * searches start from the first entry's id, and whole entries are compared as one-line texts, so
 * that one comparison covers values and missing flags alike. The last test takes an empty tree
 * instead, to pin down the not-found answers.
 */
#include "framework/server/TarqServiceList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/server/testing/TarqServiceConfigTestTables.h"
#include "framework/values/UtilValuesIO.h"

namespace {

std::string Describe(const TarqServiceListEntry& e) {
    auto number = [](bool has, int value) { return has ? std::to_string(value) : std::string("-"); };
    auto text = [](bool has, const BaseString& value) {
        return has ? value.ToStdString() : std::string("-");
    };
    return text(e.hasName, e.name) + " g" + number(e.hasGroup, e.group) + " r" +
           number(e.hasRedirect, e.redirect) + " " + text(e.hasIp, e.ip) + ":" + number(e.hasPort, e.port);
}

class TarqServiceListTest : public ::testing::Test {
protected:
    TarqServiceListTest() {
        UtilValuesIO io;
        // The fatal ASSERT form returns from the function, which a constructor does not allow.
        EXPECT_TRUE(io.Import(m_tree, BaseString(SERVICE_LIST_FIXTURE)));
    }

    TarqServiceConfigTestTables m_tables;
    UtilValues m_tree{0, 0, kHandleReference};
};

TEST_F(TarqServiceListTest, ReadsEveryEntryOfTheFixtureInFileOrder) {
    const TarqServiceList list(m_tree);
    std::vector<std::string> entries;
    for (int id = list.GetFirstEntry(); id != -1; id = list.GetNextEntry(id))
        entries.push_back(Describe(list.GetEntry(id)));
    const std::vector<std::string> expected = {
        "tarq.rec g0 r- 127.0.0.1:10010",  "tarq.rec g1 r2 127.0.0.2:10011",
        "tarq.play g0 r- -:10020",          // no ip
        "TARQ.USER g0 r- 127.0.0.3:10030",  // a port written as text reads as its number
        "42 g0 r- 127.0.0.4:10040",
    };
    EXPECT_EQ(entries, expected);
    bool ok = false;
    // Read from "/unit/groupNum", not from the list, so it need not equal the group of an entry.
    EXPECT_EQ(list.GetUnitGroupNum(&ok), 5);
    EXPECT_TRUE(ok);
}

TEST_F(TarqServiceListTest, FindEntryComparesTheNameExactlyFromTheStartEntryOn) {
    const TarqServiceList list(m_tree);
    const int first = list.GetFirstEntry();
    const int second = list.GetNextEntry(first);
    EXPECT_EQ(list.FindEntry(first, "tarq.rec"), first);
    EXPECT_EQ(list.FindEntry(second, "tarq.rec"), second) << "the search starts at the start entry";
    // The third entry is "tarq.play", and no entry from there on is named "tarq.rec".
    EXPECT_EQ(list.FindEntry(list.GetNextEntry(second), "tarq.rec"), -1);
    EXPECT_EQ(list.FindEntry(first, "tarq.user"), -1) << "case-sensitive";
    EXPECT_NE(list.FindEntry(first, "TARQ.USER"), -1);
    EXPECT_EQ(list.FindEntry(first, "42"), -1) << "a name stored as a number is not the text";
    EXPECT_EQ(list.FindEntry(-1, "tarq.rec"), -1);
    EXPECT_EQ(list.FindEntry(first, nullptr), -1);
}

TEST_F(TarqServiceListTest, ATreeWithoutAListHasNoEntriesAndNoGroupNumber) {
    UtilValues empty(0, 0, kHandleReference);
    const TarqServiceList list(empty);
    EXPECT_EQ(list.GetFirstEntry(), -1);
    EXPECT_EQ(list.GetNextEntry(-1), -1);
    EXPECT_EQ(Describe(list.GetEntry(-1)), "- g- r- -:-");
    // Starts true so that the false below proves the call wrote to it.
    bool ok = true;
    EXPECT_EQ(list.GetUnitGroupNum(&ok), 0);
    EXPECT_FALSE(ok);
}

}  // namespace
