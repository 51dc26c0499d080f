/*
 * Turns a command kind and a value into the camera's bytes, and an inquiry's reply back into a
 * value on the service's scale. Two constant tables drive it: a row per kind gives the group,
 * command and value rule, and a row per camera type gives the factors, limits and offsets. Command
 * looks up the kind, converts the value for the type and writes the first step; a direction or a
 * preset needs further steps from TiltStep and ZoomStep. InquiryValue goes the other way, checking
 * the echo before it reads and converts the value.
 */
#include "programs/com-r7/ComPexaSerialCamera.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

using Kind = ComPexaSerialCamera::Kind;
using Value = ComPexaSerialCamera::Value;
using Reply = ComPexaSerialCamera::Reply;
using Camera = ComPexaSerialCamera;

constexpr Kind Inquiry(uint8_t target, const char* name, const char* path) {
    return {Camera::kInquiry, target, Value::kNone, 0, false, Reply::kGet, name, path};
}
constexpr Kind Function(uint8_t command, uint8_t fixed, bool clears = false) {
    return {Camera::kFunction, command, Value::kFixed, fixed, clears, Reply::kSet, "function", nullptr};
}
constexpr Kind Motion(uint8_t command, Value value = Value::kNone, bool clears = false) {
    return {Camera::kMotion, command, value, 0, clears, Reply::kExecute, "trigger", nullptr};
}

// Index = kind - 1.
constexpr Kind kKindTable[Camera::kKinds] = {
    Inquiry(Camera::kPan, "direction.pan", "/param/pan"),
    Inquiry(Camera::kTilt, "direction.tilt", "/param/tilt"),
    Inquiry(Camera::kZoom, "lens.zoom", "/param/zoom"),
    {Camera::kPosition, Camera::kPan, Value::kPan, 0, true, Reply::kSet, "direction", nullptr},
    {Camera::kPosition, Camera::kZoom, Value::kZoom, 0, true, Reply::kSet, "lens", nullptr},
    {Camera::kPosition, Camera::kPan, Value::kPreset, 0, false, Reply::kSet, "position", nullptr},
    Function(0x04, 0),  // wiper
    Function(0x04, 1),
    Function(0x05, 0),  // defroster
    Function(0x05, 1),
    Function(0x06, 0),  // light
    Function(0x06, 1),
    Function(0x19, 0),        // auto mode "non"
    Function(0x19, 1, true),  // auto mode "pan"
    Motion(0x00, Value::kSpeed, true),  // pan right
    Motion(0x01, Value::kSpeed, true),  // pan left
    Motion(0x02),                       // pan stop
    Motion(0x03, Value::kSpeed, true),  // tilt up
    Motion(0x04, Value::kSpeed, true),  // tilt down
    Motion(0x05),                       // tilt stop
    Motion(0x09, Value::kThird),        // focus far
    Motion(0x0A, Value::kThird),        // focus near
    Motion(0x0B),                       // focus stop
    Motion(0x1F),                       // focus auto
    Motion(0x0C, Value::kLens, true),   // zoom tele
    Motion(0x0D, Value::kLens, true),   // zoom wide
    Motion(0x0E),                       // zoom stop
};

struct TypeName {
    const char* text;
    int type;
};
constexpr TypeName kTypeNames[] = {
    {"PB-J182Y", 1}, {"PB-H282Y", 1}, {"PB-J183Y", 2}, {"PB-H283", 2}, {"PB-J236", 3},
    {"PB-H236", 3},  {"PB-J264", 4},  {"PB-H264", 5},  {"PB-J291", 6}, {"PB-H291", 6}, {"MU-7403", 7},
};

enum class SpeedRule : uint8_t { kClamped, kThird, kNone };

// The conversions of one camera type. To the camera: value × to / toDivisor (+ offset); from
// it: (c − offset) × from / fromDivisor. A multiplier of 0 makes the conversion 0.
struct TypeRow {
    int panTo, panToDivisor, panLimit, panFrom, panFromDivisor;
    int tiltTo, tiltToDivisor, tiltOffset, tiltMinimum, tiltFrom, tiltFromDivisor;
    bool zoomInverted;
    int zoomTo, zoomToDivisor, zoomBase;
    SpeedRule speed;
    bool lens;  // F(v) = v / 3, else 0
};
// Indexed by type. Rows 0 and 7 have multipliers of 0 but divisors of 1, so their pan and tilt
// conversions give 0 without dividing by zero. A tiltMinimum of INT_MIN sets no lower bound; only
// type 6 has one.
constexpr TypeRow kTypeRows[Camera::kTypes] = {
    /* 0 */ {0, 1, 1, 0, 1, 0, 1, 0, INT_MIN, 0, 1, false, 0, 1, 0, SpeedRule::kClamped, true},
    /* 1 */ {1, 5, 7200, 5, 1, 1, 3, 0, INT_MIN, 3, 1, false, 83, 5000, 4, SpeedRule::kThird, true},
    /* 2 */ {8, 45, 6400, 45, 8, 16, 45, 0, INT_MIN, 45, 16, true, 761, 1250, 32, SpeedRule::kClamped, true},
    /* 3 */ {36, 450, 2880, 450, 36, 2, 25, 0, INT_MIN, 25, 2, true, 127, 1000, 64, SpeedRule::kClamped, true},
    /* 4 */ {8, 45, 6400, 45, 8, 16, 45, 0, INT_MIN, 45, 16, true, 3217, 10000, 64, SpeedRule::kClamped, true},
    /* 5 */ {8, 45, 6400, 45, 8, 16, 45, 0, INT_MIN, 45, 16, true, 3089, 10000, 64, SpeedRule::kClamped, true},
    /* 6 */ {1, 1, 36000, 1, 1, 1, 1, 1000, 500, 1, 1, true, 683, 2500, 64, SpeedRule::kClamped, true},
    /* 7 */ {0, 1, 1, 0, 1, 0, 1, 0, INT_MIN, 0, 1, false, 0, 1, 0, SpeedRule::kNone, false},
};
constexpr int kZoomScale = 10000;
constexpr int kSpeedMin = 1;
constexpr int kSpeedMax = 8;
// Types 1 to 5 divide the pan of a direction command as unsigned 32 bits.
constexpr int kLastUnsignedPanType = 5;

// Scales in 64 bits, so that no input overflows; the result is taken as the camera's 32 bits.
int Scale(int64_t value, int64_t multiplier, int64_t divisor) { return static_cast<int>(value * multiplier / divisor); }

}  // namespace

const Kind* ComPexaSerialCamera::KindOf(int kind) {
    return kind >= 1 && kind <= kKinds ? &kKindTable[kind - 1] : nullptr;
}

// The match is exact, so another case or a trailing space gives type 0.
int ComPexaSerialCamera::TypeOf(std::string_view text) {
    for (const TypeName& name : kTypeNames) {
        if (text == name.text) return name.type;
    }
    return 0;
}

int ComPexaSerialCamera::PanTo(int pan, bool unsignedDivision) const {
    const TypeRow& row = kTypeRows[m_type];
    if (row.panTo == 0) return 0;
    if (unsignedDivision && m_type <= kLastUnsignedPanType) {
        // For type 2 a pan of -45 times 8 wraps to 4294966936, which divided by 45 is far above
        // the limit of 6400, so the result is 0. The signed path below gives -8.
        const uint32_t value = static_cast<uint32_t>(pan) * static_cast<uint32_t>(row.panTo) /
                               static_cast<uint32_t>(row.panToDivisor);
        return value >= static_cast<uint32_t>(row.panLimit) ? 0 : static_cast<int>(value);
    }
    const int value = Scale(pan, row.panTo, row.panToDivisor);
    // Reaching the limit goes back to 0: for type 1, 36000 / 5 is 7200 and gives 0, while 35995
    // gives 7199.
    return value >= row.panLimit ? 0 : value;
}

int ComPexaSerialCamera::PanFrom(int value) const {
    const TypeRow& row = kTypeRows[m_type];
    return Scale(value, row.panFrom, row.panFromDivisor);
}

int ComPexaSerialCamera::TiltTo(int tilt) const {
    const TypeRow& row = kTypeRows[m_type];
    if (row.tiltTo == 0) return 0;
    // For type 6, tilt -900 becomes 100 with the offset of 1000 and is raised to 500.
    return std::max(Scale(tilt, row.tiltTo, row.tiltToDivisor) + row.tiltOffset, row.tiltMinimum);
}

int ComPexaSerialCamera::TiltFrom(int value) const {
    const TypeRow& row = kTypeRows[m_type];
    // Widened before the subtraction so that it cannot overflow. For type 6 a value of 1000 is
    // tilt 0 and a value of 0 is -1000.
    return Scale(static_cast<int64_t>(value) - row.tiltOffset, row.tiltFrom, row.tiltFromDivisor);
}

int ComPexaSerialCamera::ZoomTo(int zoom) const {
    const TypeRow& row = kTypeRows[m_type];
    if (row.zoomTo == 0) return 0;
    // Inverted types count down from 10000: for type 3, zoom 0 gives 10000 × 127 / 1000 + 64 =
    // 1334 and zoom 10000 gives the base of 64.
    const int64_t z = row.zoomInverted ? int64_t{kZoomScale} - zoom : zoom;
    return Scale(z, row.zoomTo, row.zoomToDivisor) + row.zoomBase;
}

int ComPexaSerialCamera::ZoomFrom(int value) const {
    const TypeRow& row = kTypeRows[m_type];
    // The inverse divides by zoomTo, so a type with no zoom factor must leave here.
    if (row.zoomTo == 0) return 0;
    // Both directions truncate, so a round trip may lose a little: for type 1, zoom 2500 goes out
    // as 45 and reads back as 2469. The result is not held to 0 to 10000.
    const int z = Scale(static_cast<int64_t>(value) - row.zoomBase, row.zoomToDivisor, row.zoomTo);
    return row.zoomInverted ? kZoomScale - z : z;
}

int ComPexaSerialCamera::Speed(int speed) const {
    switch (kTypeRows[m_type].speed) {
        case SpeedRule::kThird:
            return speed / 3;
        case SpeedRule::kNone:
            return 0;
        case SpeedRule::kClamped:
            break;
    }
    return (std::clamp(speed, kSpeedMin, kSpeedMax) + 7) * 2;
}

int ComPexaSerialCamera::LensSpeed(int speed) const { return kTypeRows[m_type].lens ? speed / 3 : 0; }

std::vector<uint8_t> ComPexaSerialCamera::Position(uint8_t target, int value, int maxBytes) {
    // The first byte counts what follows it: group, target and one to three 7-bit groups. Pan 1800
    // is 14 × 128 + 8, so it goes out as 84 43 04 0E 08.
    if (value <= 127) return {0x83, kPosition, target, static_cast<uint8_t>(value)};
    if (value <= 16383 || maxBytes < 3) {
        return {0x84, kPosition, target, static_cast<uint8_t>(value / 128), static_cast<uint8_t>(value % 128)};
    }
    return {0x85, kPosition, target, static_cast<uint8_t>(value / 16384), static_cast<uint8_t>(value % 16384 / 128),
            static_cast<uint8_t>(value % 128)};
}

std::vector<uint8_t> ComPexaSerialCamera::Command(int kind, int v) const {
    const Kind* entry = KindOf(kind);
    if (entry == nullptr) return {};
    int byte = 0;
    switch (entry->value) {
        case Value::kPan:
            return Position(kPan, PanTo(v, true));
        case Value::kPreset:
            // Here v is the preset's pan, not its number, and a negative pan is divided as signed.
            return Position(kPan, PanTo(v, false));
        case Value::kZoom:
            return Position(kZoom, ZoomTo(v));
        case Value::kNone:
            return {static_cast<uint8_t>(kLengthBase + 2), entry->group, entry->command};
        case Value::kFixed:
            byte = entry->fixed;
            break;
        case Value::kSpeed:
            byte = Speed(v);
            break;
        case Value::kThird:
            byte = v / 3;
            break;
        case Value::kLens:
            byte = LensSpeed(v);
            break;
    }
    return {static_cast<uint8_t>(kLengthBase + 3), entry->group, entry->command, static_cast<uint8_t>(byte)};
}

int ComPexaSerialCamera::ReplyValue(const uint8_t* reply, int length, bool zoom) {
    if (length < 2) return 0;
    // The length byte also counts the echoed group and command, so 0x84 announces two value bytes
    // and the reply must be at least six bytes long.
    const int bytes = reply[1] - 0x82;
    if (bytes < 1 || bytes > (zoom ? 2 : 3) || length < 4 + bytes) return 0;
    int value = 0;
    for (int i = 0; i < bytes; ++i) value = value * 128 + reply[4 + i];
    return value;
}

bool ComPexaSerialCamera::Echoes(const uint8_t* reply, int length, uint8_t target) {
    // The length is tested first so that no byte past the end is read. A reply echoes the position
    // group, 0x43, although the inquiry went out with group 0x03.
    return length >= 4 && reply[0] == kAccepted && reply[2] == kPosition && reply[3] == target;
}

int ComPexaSerialCamera::InquiryValue(int kind, const uint8_t* reply, int length, int lastZoom) const {
    const Kind* entry = KindOf(kind);
    if (entry == nullptr || entry->reply != Reply::kGet) return 0;
    const uint8_t target = entry->command;
    if (!Echoes(reply, length, target)) {
        const bool accepted = length >= 1 && reply[0] == kAccepted;
        // Type 1 alone falls back to the last zoom, and only when the camera accepted; a refused
        // or empty reply gives 0.
        return target == kZoom && accepted && m_type == 1 ? lastZoom : 0;
    }
    // An echoed reply cut short reads as 0 and is still converted, so a type 6 tilt then gives
    // -1000.
    const int value = ReplyValue(reply, length, target == kZoom);
    return target == kPan ? PanFrom(value) : target == kTilt ? TiltFrom(value) : ZoomFrom(value);
}
