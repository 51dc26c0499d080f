/*
 * Exercises typed values mostly through the handle, and in one test on a bare body. Conversion
 * tests list inputs with the answers of all getters and run them through ExpectReads. Other tests
 * cover setters, handles without body, copying and sharing, equality, order and the cut of trace
 * lines. The tables double as a precise record of the conversion rules, so a changed rule shows up
 * as a changed row.
 */
#include "framework/values/UtilValue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/values/UtilTraceLine.h"
#include "framework/values/UtilValueImp.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

class UtilValueTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the tables are constructed before the test
    // body runs and destroyed after it.
    UtilValuesTestTables m_tables;
};

// What one value should answer to each of the four getters, whatever its stored type.
struct Reading {
    int asLong;
    bool asBool;
    float asFloat;
    const char* asText;
};

// Checks the type and then every conversion of one value. The label goes into the scoped trace, so
// a failure names the table row and not just this helper.
void ExpectReads(const UtilValue& value, int type, const Reading& expected, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(value.GetType(), type);
    EXPECT_EQ(value.GetLong(), expected.asLong);
    EXPECT_EQ(value.GetBool(), expected.asBool);
    // NaN compares unequal to itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(expected.asFloat))
        EXPECT_TRUE(std::isnan(value.GetFloat()));
    else
        EXPECT_EQ(value.GetFloat(), expected.asFloat);
    EXPECT_EQ(value.GetString().ToStdString(), expected.asText);
    // Stops here on null, since building a std::string from a null pointer in the next check would
    // be undefined.
    ASSERT_NE(value.GetStringPtr(), nullptr);
    EXPECT_EQ(std::string(value.GetStringPtr()), expected.asText);
}

// Each text is read three ways, and the readings may disagree: "1e3" is 1 as a long, because that
// parse stops at the "e", but 1000.0 as a float. Truth ignores the number, so "00" and the empty
// text are true while "0" is not.
TEST_F(UtilValueTest, TextsConvertAsTheCLibraryReadsThem) {
    struct Case {
        const char* text;
        Reading reading;
    };
    // Expected where a text exceeds the float range: 1e100 fits a double and becomes infinity when
    // narrowed to float.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"12abc", {12, true, 12.0f, "12abc"}},
        {"abc", {0, true, 0.0f, "abc"}},
        {"", {0, true, 0.0f, ""}},
        {"false", {0, false, 0.0f, "false"}},
        {"0", {0, false, 0.0f, "0"}},
        {"true", {0, true, 0.0f, "true"}},
        {"False", {0, true, 0.0f, "False"}},
        {"yes", {0, true, 0.0f, "yes"}},
        {"1", {1, true, 1.0f, "1"}},
        {"00", {0, true, 0.0f, "00"}},
        {"  -42x", {-42, true, -42.0f, "  -42x"}},
        {"+7", {7, true, 7.0f, "+7"}},
        {"1e3", {1, true, 1000.0f, "1e3"}},
        {"2.75", {2, true, 2.75f, "2.75"}},
        {"99999999999", {INT_MAX, true, 99999999999.0f, "99999999999"}},
        {"-99999999999", {INT_MIN, true, -99999999999.0f, "-99999999999"}},
        {"1e100", {1, true, inf, "1e100"}},
        {"-1e100", {-1, true, -inf, "-1e100"}},
    };
    for (const Case& c : cases) {
        UtilValue value(c.text);
        ExpectReads(value, UtilValue::kTypeString, c.reading, std::string("text ") + c.text);
    }
}

// Covers the non-string types, including the edges of the 32-bit range. 2147483520 is the largest
// float below 2^31 and still converts exactly, while 3e9 saturates to INT_MAX and NaN gives 0 but
// counts as true.
TEST_F(UtilValueTest, NumbersAndTruthValuesConvert) {
    struct Case {
        // The row holds a handle by value, so copying rows into the vector also runs the copy
        // constructor.
        UtilValue value;
        int type;
        Reading reading;
        const char* label;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {UtilValue(0, 0, kHandleNewValue), UtilValue::kTypeLong, {0, false, 0.0f, "0"}, "long 0"},
        {UtilValue(-7), UtilValue::kTypeLong, {-7, true, -7.0f, "-7"}, "long -7"},
        {UtilValue(INT_MIN),
         UtilValue::kTypeLong,
         {INT_MIN, true, -2147483648.0f, "-2147483648"},
         "long min"},
        {UtilValue(5L), UtilValue::kTypeLong, {5, true, 5.0f, "5"}, "long from a C++ long"},
        {UtilValue(true), UtilValue::kTypeBool, {1, true, 1.0f, "true"}, "bool true"},
        {UtilValue(false), UtilValue::kTypeBool, {0, false, 0.0f, "false"}, "bool false"},
        {UtilValue(2.9f), UtilValue::kTypeFloat, {2, true, 2.9f, "2.900000"}, "float 2.9"},
        {UtilValue(-2.9f), UtilValue::kTypeFloat, {-2, true, -2.9f, "-2.900000"}, "float -2.9"},
        {UtilValue(1.5f), UtilValue::kTypeFloat, {1, true, 1.5f, "1.500000"}, "float 1.5"},
        {UtilValue(0.1f), UtilValue::kTypeFloat, {0, true, 0.1f, "0.100000"}, "float 0.1"},
        {UtilValue(0.0f), UtilValue::kTypeFloat, {0, false, 0.0f, "0.000000"}, "float 0"},
        {UtilValue(3e9f), UtilValue::kTypeFloat, {INT_MAX, true, 3e9f, "3000000000.000000"}, "float 3e9"},
        {UtilValue(-3e9f), UtilValue::kTypeFloat, {INT_MIN, true, -3e9f, "-3000000000.000000"}, "float -3e9"},
        {UtilValue(2147483520.0f),
         UtilValue::kTypeFloat,
         {2147483520, true, 2147483520.0f, "2147483520.000000"},
         "largest float below 2^31"},
        {UtilValue(-2147483648.0f),
         UtilValue::kTypeFloat,
         {INT_MIN, true, -2147483648.0f, "-2147483648.000000"},
         "float -2^31"},
        {UtilValue(inf), UtilValue::kTypeFloat, {INT_MAX, true, inf, "inf"}, "float inf"},
        {UtilValue(-inf), UtilValue::kTypeFloat, {INT_MIN, true, -inf, "-inf"}, "float -inf"},
        {UtilValue(nan), UtilValue::kTypeFloat, {0, true, nan, "nan"}, "float nan"},
        {UtilValue(std::numeric_limits<float>::max()),
         UtilValue::kTypeFloat,
         {INT_MAX, true, std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
         "float max"},
    };
    for (const Case& c : cases) ExpectReads(c.value, c.type, c.reading, c.label);
}

// Walks one value through several types and checks after each step that the text form belongs to
// the newest one.
TEST_F(UtilValueTest, ASetterReplacesTheTypeAndTheTextFormFollows) {
    UtilValue value("text");
    // Used only before the next setter, which may invalidate the pointer.
    const char* text = value.GetStringPtr();
    EXPECT_STREQ(text, "text");
    value.SetLong(5);
    EXPECT_EQ(value.GetType(), UtilValue::kTypeLong);
    EXPECT_STREQ(value.GetStringPtr(), "5");
    value.SetBool(false);
    EXPECT_STREQ(value.GetStringPtr(), "false");
    value.SetFloat(-0.5f);
    EXPECT_STREQ(value.GetStringPtr(), "-0.500000");
    // The explicit length 3 carries the zero byte into the string; a reading that stopped at the
    // zero would report length 1.
    value.SetString(BaseString(std::string("a\0b", 3)));
    EXPECT_EQ(value.GetString().GetLength(), 3);
    // The cast selects the const char* overload. Null is stored as an empty text, yet the type
    // still becomes string.
    value.SetString(static_cast<const char*>(nullptr));
    EXPECT_EQ(value.GetType(), UtilValue::kTypeString);
    EXPECT_STREQ(value.GetStringPtr(), "");
}

// Pins the fallback answers that callers can see when there is no body, and that setters and
// tracing on such a handle are harmless.
TEST_F(UtilValueTest, AHandleWithoutBodyAnswersDefaults) {
    UtilValue none(0, 0, kHandleNull);
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.GetType(), -1);
    EXPECT_EQ(none.GetLong(), -1);
    EXPECT_EQ(none.GetFloat(), -1.0f);
    EXPECT_FALSE(none.GetBool());
    EXPECT_EQ(none.GetStringPtr(), nullptr);
    // GetString still yields a usable empty text here, unlike GetStringPtr just above.
    ASSERT_NE(none.GetString().GetStringPtr(), nullptr);
    EXPECT_EQ(none.GetString().ToStdString(), "");
    // The setter must not create a body: the type stays -1 afterwards.
    none.SetLong(3);
    EXPECT_EQ(none.GetType(), -1);
    EXPECT_FALSE(none.IsEqual(none));
    // False although -1 would sort before the type long, because a missing body is answered before
    // any types are compared.
    EXPECT_FALSE(none.IsLess(UtilValue(1)));
    EXPECT_TRUE(UtilValue("x", 0, kHandleNull).IsNull());
    none.TraceMember(BaseLog(), BaseString("n"));
}

// Separates the two ways values relate: SetValue makes an independent copy, while copying a
// reference handle shares one body.
TEST_F(UtilValueTest, SetValueCopiesAndAnEmptySourceEmptiesTheTarget) {
    UtilValue source("abc");
    UtilValue target(7);
    target.SetValue(source);
    // Changing the source after the copy shows that the target does not share its body.
    source.SetString("changed");
    EXPECT_EQ(target.GetType(), UtilValue::kTypeString);
    EXPECT_STREQ(target.GetStringPtr(), "abc");
    UtilValue& self = target;
    target = self;  // self-assignment keeps the body
    EXPECT_STREQ(target.GetStringPtr(), "abc");
    // An empty source removes the target's body instead of storing an error value, as a bare body
    // would do.
    target.SetValue(UtilValue(0, 0, kHandleNull));
    EXPECT_TRUE(target.IsNull());
    EXPECT_EQ(target.GetType(), -1);

    // Both handles reach the same body, so 6 written through alias is read through shared.
    UtilValue shared(5, 0, kHandleReference);
    UtilValue alias(shared);
    alias.SetLong(6);
    EXPECT_EQ(shared.GetLong(), 6);
    // kHandleClone breaks the sharing: writing 9 to the copy leaves 6 in the original.
    UtilValue copy(shared, kHandleClone);
    copy.SetLong(9);
    EXPECT_EQ(shared.GetLong(), 6);
}

// Calls SetValue on a body directly, where the type and its member are copied in place. A source
// without body cannot remove this one, so the type becomes kTypeError and the getters give their
// defaults.
TEST_F(UtilValueTest, ABodyCopiesTypeAndMemberAndHoldsTheErrorTypeOfAnEmptySource) {
    UtilValueImp body(0);
    body.SetValue(UtilValue(2.5f));
    EXPECT_EQ(body.GetType(), UtilValue::kTypeFloat);
    EXPECT_EQ(body.GetFloat(), 2.5f);
    body.SetValue(UtilValue(0, 0, kHandleNull));
    EXPECT_EQ(body.GetType(), UtilValue::kTypeError);
    EXPECT_EQ(body.GetLong(), -1);
    EXPECT_FALSE(body.GetBool());
    EXPECT_EQ(body.GetFloat(), -1.0f);
    EXPECT_STREQ(body.GetStringPtr(), "");
    UtilValueImp other(0);
    other.SetValue(UtilValue(0, 0, kHandleNull));
    // Both bodies hold the same error type, but equality is defined only for the four types with
    // content.
    EXPECT_FALSE(body.IsEqual(other));
}

// Equality needs matching types first, so long 1 differs from both "1" and true.
TEST_F(UtilValueTest, EqualityNeedsTheSameTypeAndContent) {
    struct Case {
        UtilValue a, b;
        bool equal;
        std::string label;
    };
    // The two lengths sit on either side of the compare limit: identical texts of 10000 bytes are
    // equal, those of 10001 bytes are not.
    const std::string long10000(10000, 'q'), long10001(10001, 'q');
    const std::vector<Case> cases = {
        {UtilValue(1), UtilValue("1"), false, "long 1 and text 1"},
        {UtilValue(1), UtilValue(1), true, "long 1 twice"},
        {UtilValue(1), UtilValue(true), false, "long 1 and true"},
        {UtilValue("a"), UtilValue("a"), true, "same text"},
        {UtilValue("a"), UtilValue("A"), false, "case differs"},
        {UtilValue(long10000.c_str()), UtilValue(long10000.c_str()), true, "10000 bytes"},
        {UtilValue(long10001.c_str()), UtilValue(long10001.c_str()), false, "10001 bytes never equal"},
        {UtilValue(true), UtilValue(true), true, "true twice"},
        {UtilValue(false), UtilValue(true), false, "false and true"},
        {UtilValue(1.5f), UtilValue(1.5f), true, "same float"},
        {UtilValue(1.5f), UtilValue(1.25f), false, "other float"},
        {UtilValue(1), UtilValue(0, 0, kHandleNull), false, "with an empty value"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.IsEqual(c.b), c.equal) << c.label;
}

// The first rows show that type outranks content: long 100 precedes the text "1", and true
// precedes the float 0.0. The last row compares type 1 with -1, so it is not less.
TEST_F(UtilValueTest, OrderIsByTypeThenContent) {
    struct Case {
        UtilValue a, b;
        bool less;
        std::string label;
    };
    const std::vector<Case> cases = {
        {UtilValue(100), UtilValue("1"), true, "long before text"},
        {UtilValue("1"), UtilValue(100), false, "text after long"},
        {UtilValue("z"), UtilValue(false), true, "text before bool"},
        {UtilValue(true), UtilValue(0.0f), true, "bool before float"},
        {UtilValue(true), UtilValue(true), false, "true and true"},
        {UtilValue(false), UtilValue(true), true, "false before true"},
        {UtilValue(-1), UtilValue(0), true, "signed longs"},
        {UtilValue("a"), UtilValue("ab"), true, "prefix first"},
        {UtilValue("\x82"), UtilValue("A"), true, "signed bytes"},
        {UtilValue(1.0f), UtilValue(2.0f), true, "floats"},
        {UtilValue(2.0f), UtilValue(1.0f), false, "floats reversed"},
        {UtilValue(1), UtilValue(0, 0, kHandleNull), false, "against an empty value"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.IsLess(c.b), c.less) << c.label;
}

// The buffer keeps 999 characters and the ending zero, whatever the length of the arguments.
TEST_F(UtilValueTest, TraceLinesAreCutAtTheBufferSize) {
    EXPECT_EQ(UtilTraceLine("%s = (long)%d", "x", 5), "x = (long)5");
    std::string huge(5000, 'v');
    std::string line = UtilTraceLine("%s = (string)%s", "name", huge.c_str());
    EXPECT_EQ(line.size(), 999u);
    // The prefix "name = (string)" has 15 characters, so the sixteenth is the first one of the
    // text.
    EXPECT_EQ(line.substr(0, 16), "name = (string)v");
    // The typed value's own trace formats a text far longer than the buffer.
    UtilValue value(huge.c_str());
    // The name alone overfills the buffer, so the cut falls before the value is reached.
    value.TraceMember(BaseLog(), BaseString(huge));
    UtilValue(1.0e38f).TraceMember(BaseLog(), BaseString(huge));
}

}  // namespace
