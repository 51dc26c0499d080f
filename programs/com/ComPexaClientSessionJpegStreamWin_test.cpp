/*
 * Checks three parts of the JPEG session without a connection: the rate sent for a wanted frame
 * rate, the size read from a frame's start, and the search for a start code. The last two work on
 * the same made-up 512-byte start, which the tests shorten, move or damage in one place to show
 * what is required of it.
 */
#include "programs/com/ComPexaClientSessionJpegStreamWin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Session = ComPexaClientSessionJpegStreamWin;

TEST(ComPexaClientSessionJpegStreamWinTest, TheRateTableOfEachModelTypeAndTheSlowRule) {
    // Steps differ by model type: 7 becomes 8 for type 1 but 10 for type 0. A negative rate counts
    // only with under1Fps set, so -45 gives -60 with it and 1 without.
    const struct {
        int modelType, rate, under1Fps, sent;
    } cases[] = {
        {1, 6, 0, 6},     {1, 7, 0, 8},     {1, 10, 0, 12},  {1, 13, 0, 25},  {1, 30, 0, 25},  {1, 31, 0, 1},
        {0, 3, 0, 3},     {0, 4, 0, 5},     {0, 6, 0, 6},    {0, 7, 0, 10},   {0, 11, 0, 15},  {0, 20, 0, 30},
        {2, 16, 0, 30},   {0, 31, 1, 1},    {0, 0, 0, 1},    {0, 0, 1, 1},    {0, -1, 1, 1},   {0, -45, 1, -60},
        {0, -45, 0, 1},   {0, -60, 1, -60}, {0, -61, 1, 1},  {0, -30, 1, -30}, {0, -21, 1, -30}, {0, -16, 1, -20},
        {0, -11, 1, -15}, {0, -6, 1, -10},  {0, -4, 1, -5},  {0, -3, 1, -3},  {0, -2, 1, -2},  {1, -2, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Session::MapFrameRate(c.modelType, c.rate, c.under1Fps), c.sent)
            << c.modelType << " " << c.rate << " " << c.under1Fps;
    }
}

// 512 bytes of a frame start: FF D8, JFIF at 6, "size" at 33 with the field at 40.
std::string Start(const std::string& sizeField) {
    std::string bytes(512, 'x');
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xD8);
    bytes.replace(6, 4, "JFIF");
    bytes.replace(33, 4, "size");
    // Padded to exactly 11 characters, so the total stays 512 and the longest cases, such as
    // "-2147483648", just fit.
    bytes.replace(40, 11, (sizeField + std::string(11, ' ')).substr(0, 11));
    return bytes;
}

TEST(ComPexaClientSessionJpegStreamWinTest, OnlyASizeFrom1To4MiBIsAFrameSize) {
    const struct {
        std::string field;
        int size;
    } cases[] = {
        {"3000", 3000},   {"  +42", 42},      {"1", 1},        {"4194304", 4194304}, {"4194305", 0},
        {"0", 0},         {"-5", 0},          {"99999999999", 0}, {"abc", 0},        {"12ab", 12},
        {"-2147483648", 0}, {"", 0},
    };
    Session session;
    for (const auto& c : cases) {
        const std::string bytes = Start(c.field);
        EXPECT_EQ(session.GetFrameSize(reinterpret_cast<const uint8_t*>(bytes.data())), c.size) << c.field;
    }
    // The word before the field is matched by case, so a good number behind "SIZE" is not read.
    std::string noWord = Start("3000");
    noWord.replace(33, 4, "SIZE");
    EXPECT_EQ(session.GetFrameSize(reinterpret_cast<const uint8_t*>(noWord.data())), 0);
}

TEST(ComPexaClientSessionJpegStreamWinTest, AStartCodeCountsWithJfifAndHalfAKilobyteBehindIt) {
    Session session;
    auto find = [&](const std::string& bytes) {
        return session.FindStartCode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    };
    const std::string start = Start("3000");
    EXPECT_EQ(find(start), 0);
    // One byte short of 512: -2 asks for more bytes, while -1 says that no start is there.
    EXPECT_EQ(find(start.substr(0, 511)), -2);
    EXPECT_EQ(find(std::string(600, 'y')), -1);
    EXPECT_EQ(find(std::string(100, 'y') + start), 100);
    EXPECT_EQ(find(std::string(100, 'y') + start.substr(0, 500)), -2);
    std::string noJfif = start;
    noJfif.replace(6, 4, "JFIX");
    EXPECT_EQ(find(noJfif), -1);
}

}  // namespace
