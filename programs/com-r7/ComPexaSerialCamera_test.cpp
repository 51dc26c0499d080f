/*
 * Checks the protocol class by tables of cases, without a device: type texts, the bytes of
 * commands, the conversions both ways and the reading of replies. Rows share no state, so their
 * order does not matter, and the failure output names the row by its text, type or kind. The
 * expected numbers follow from the factors in the type table, so changing a factor means
 * recalculating the rows of that type.
 */
#include "programs/com-r7/ComPexaSerialCamera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Camera = ComPexaSerialCamera;
using Bytes = std::vector<uint8_t>;

// The last three rows show that the match is exact: lower case, a trailing space and an empty text
// all give type 0.
TEST(ComPexaSerialCameraTest, TypeTextsMapToCameraTypes) {
    const struct {
        const char* text;
        int type;
    } cases[] = {
        {"PB-J182Y", 1}, {"PB-H282Y", 1}, {"PB-J183Y", 2}, {"PB-H283", 2}, {"PB-J236", 3}, {"PB-H236", 3},
        {"PB-J264", 4},  {"PB-H264", 5},  {"PB-J291", 6},  {"PB-H291", 6}, {"MU-7403", 7}, {"pb-j291", 0},
        {"PB-J291 ", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Camera::TypeOf(c.text), c.type) << c.text;
}

// For kind 6, v is the preset's pan itself. The same -45 on type 2 gives 0 through kind 4 and -8,
// sent as the byte F8, through kind 6. Speeds follow the type: kind 15 with 10 on type 2 is
// clamped to 8 and gives 30 (1E), while kind 16 with 9 on type 1 gives 9 / 3 = 3. Kinds 0 and 28,
// just outside the table, give no bytes.
TEST(ComPexaSerialCameraTest, EachKindWritesItsBytesScaledForTheType) {
    const struct {
        int type, kind, v;
        Bytes bytes;
    } cases[] = {
        {6, 4, 35999, {0x85, 0x43, 0x04, 0x02, 0x19, 0x1F}},
        {1, 4, 36000, {0x83, 0x43, 0x04, 0x00}},  // 7200 reaches the limit
        {1, 4, 35995, {0x84, 0x43, 0x04, 0x38, 0x1F}},
        {2, 4, -45, {0x83, 0x43, 0x04, 0x00}},  // unsigned division: at the limit
        {2, 6, -45, {0x83, 0x43, 0x04, 0xF8}},  // signed: -8
        {3, 4, 9000, {0x84, 0x43, 0x04, 0x05, 0x50}},
        {0, 4, 9000, {0x83, 0x43, 0x04, 0x00}},
        {3, 5, 0, {0x84, 0x43, 0x02, 0x0A, 0x36}},
        {1, 5, 10000, {0x84, 0x43, 0x02, 0x01, 0x2A}},
        {1, 1, 0, {0x82, 0x03, 0x04}},
        {1, 2, 0, {0x82, 0x03, 0x05}},
        {1, 3, 0, {0x82, 0x03, 0x02}},
        {1, 7, 0, {0x83, 0x42, 0x04, 0x00}},
        {1, 8, 0, {0x83, 0x42, 0x04, 0x01}},
        {1, 12, 0, {0x83, 0x42, 0x06, 0x01}},
        {1, 14, 0, {0x83, 0x42, 0x19, 0x01}},
        {2, 15, 10, {0x83, 0x45, 0x00, 0x1E}},
        {2, 15, 0, {0x83, 0x45, 0x00, 0x10}},
        {1, 16, 9, {0x83, 0x45, 0x01, 0x03}},
        {0, 18, 5, {0x83, 0x45, 0x03, 0x18}},
        {7, 19, 10, {0x83, 0x45, 0x04, 0x00}},
        {1, 17, 5, {0x82, 0x45, 0x02}},
        {6, 21, 9, {0x83, 0x45, 0x09, 0x03}},
        {7, 22, 9, {0x83, 0x45, 0x0A, 0x03}},
        {1, 24, 0, {0x82, 0x45, 0x1F}},
        {7, 25, 10, {0x83, 0x45, 0x0C, 0x00}},
        {4, 26, 10, {0x83, 0x45, 0x0D, 0x03}},
        {1, 27, 0, {0x82, 0x45, 0x0E}},
        {1, 0, 0, {}},
        {1, 28, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Camera(c.type).Command(c.kind, c.v), c.bytes) << c.type << " " << c.kind << " " << c.v;
    }
}

// The steps go from service to camera and the last three columns back. For type 3, zoom 0 gives
// 1334 (0A 36), and the camera value 1000 gives 10000 - 936 × 1000 / 127 = 2630. Type 1 turns 1000
// into zoom 60000, as ZoomFrom does not limit its result.
TEST(ComPexaSerialCameraTest, StepsAndConversionsEachWayForEveryType) {
    const struct {
        int type;
        int tilt;
        Bytes tiltStep;
        int zoom;
        Bytes zoomStep;
        int panFrom, tiltFrom, zoomFrom;  // of the camera value 1000
    } cases[] = {
        {6, 0, {0x84, 0x43, 0x05, 0x07, 0x68}, 0, {0x84, 0x43, 0x02, 0x15, 0x6C}, 1000, 0, 6574},
        {6, -900, {0x84, 0x43, 0x05, 0x03, 0x74}, 10000, {0x83, 0x43, 0x02, 0x40}, 1000, 0, 6574},  // at least 500
        {1, 300, {0x83, 0x43, 0x05, 0x64}, 5000, {0x83, 0x43, 0x02, 0x57}, 5000, 3000, 60000},
        {2, 900, {0x84, 0x43, 0x05, 0x02, 0x40}, 10000, {0x83, 0x43, 0x02, 0x20}, 5625, 2812, 8410},
        {3, 2500, {0x84, 0x43, 0x05, 0x01, 0x48}, 0, {0x84, 0x43, 0x02, 0x0A, 0x36}, 12500, 12500, 2630},
        {4, 45, {0x83, 0x43, 0x05, 0x10}, 5000, {0x84, 0x43, 0x02, 0x0D, 0x08}, 5625, 2812, 7091},
        {5, 45, {0x83, 0x43, 0x05, 0x10}, 5000, {0x84, 0x43, 0x02, 0x0C, 0x48}, 5625, 2812, 6970},
        {0, 45, {0x83, 0x43, 0x05, 0x00}, 5000, {0x83, 0x43, 0x02, 0x00}, 0, 0, 0},
        {7, 45, {0x83, 0x43, 0x05, 0x00}, 5000, {0x83, 0x43, 0x02, 0x00}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const Camera camera(c.type);
        EXPECT_EQ(camera.TiltStep(c.tilt), c.tiltStep);
        EXPECT_EQ(camera.ZoomStep(c.zoom), c.zoomStep);
        EXPECT_EQ(camera.PanFrom(1000), c.panFrom);
        EXPECT_EQ(camera.TiltFrom(1000), c.tiltFrom);
        EXPECT_EQ(camera.ZoomFrom(1000), c.zoomFrom);
    }
    // No input overflows: the largest pan still reaches the limit.
    EXPECT_EQ(Camera(2).PanTo(2147483647, false), 0);
}

// A raw value of 0 is still converted: type 6 tilt gives 0 - 1000, and type 3 zoom gives 10000 +
// 503 = 10503 because its base of 64 is subtracted first.
TEST(ComPexaSerialCameraTest, InquiryRepliesAreReadOnlyAsFarAsTheirBytesReach) {
    const struct {
        int type, kind;
        Bytes reply;
        int value;
    } cases[] = {
        {1, 1, {0xA0, 0x84, 0x43, 0x04, 0x0E, 0x08}, 9000},
        {1, 1, {0xA0, 0x84, 0x43, 0x04, 0x0E}, 0},        // shorter than its length byte says
        {1, 1, {0xA0, 0x85, 0x43, 0x04, 0x00, 0x0E, 0x08}, 9000},
        {1, 1, {0xA0, 0x86, 0x43, 0x04, 0x0E, 0x08}, 0},  // unknown length byte
        {6, 1, {0xA0, 0x83, 0x43, 0x04, 0x05}, 5},
        {6, 2, {0xA0, 0x84, 0x43, 0x05, 0x07, 0x68}, 0},
        {6, 2, {0xA0, 0x84, 0x43, 0x05}, -1000},           // value 0, then converted
        {1, 1, {0xA0, 0x84, 0x43, 0x05, 0x0E, 0x08}, 0},   // another echo
        {3, 3, {0xA0, 0x84, 0x43, 0x02, 0x0A, 0x36}, 0},
        {3, 3, {0xA0, 0x85, 0x43, 0x02, 0x00, 0x0A, 0x36}, 10503},  // zoom: two bytes at most, value 0
        {1, 3, {0xA0, 0x84, 0x43, 0x04, 0x0E, 0x08}, 1234},  // type 1: the last zoom set
        {2, 3, {0xA0, 0x84, 0x43, 0x04, 0x0E, 0x08}, 0},
        {1, 3, {0xA0}, 1234},
        {1, 3, {}, 0},
        {1, 4, {0xA0, 0x84, 0x43, 0x04, 0x0E, 0x08}, 0},    // not an inquiry
    };
    for (const auto& c : cases) {
        // 1234 is passed as the last zoom in every case, so it may come back only for type 1 zoom
        // replies that were accepted without the right echo.
        EXPECT_EQ(Camera(c.type).InquiryValue(c.kind, c.reply.data(), static_cast<int>(c.reply.size()), 1234), c.value)
            << c.type << " " << c.kind << " " << c.reply.size();
    }
}

}  // namespace
