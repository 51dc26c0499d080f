#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The serial camera protocol of the pan/tilt/zoom cameras on a unit's serial ports, for one camera
// type (0 to 7): the command kinds as a table, the conversions between the service's scales and
// the camera's, the byte forms of commands and the reading of reply values. A command is a length
// byte 0x80 + N and N bytes (group, command, values); a reply starts with 0xA0 when the camera
// accepted, and an inquiry reply then carries a length byte, the group and command echoed and the
// value. Numbers go in 7-bit groups, most significant first. Pure; any thread.
class ComPexaSerialCamera {
public:
    static constexpr uint8_t kAccepted = 0xA0;
    static constexpr uint8_t kLengthBase = 0x80;
    static constexpr int kKinds = 27;
    static constexpr int kTypes = 8;

    enum Group : uint8_t { kInquiry = 0x03, kFunction = 0x42, kPosition = 0x43, kMotion = 0x45 };
    // Commands of the position group (also what an inquiry asks for).
    enum Target : uint8_t { kZoom = 0x02, kPan = 0x04, kTilt = 0x05 };
    // What the value byte of a command stands for.
    enum class Value : uint8_t {
        kNone,     // no value byte
        kFixed,    // the kind's own byte
        kSpeed,    // S(v)
        kThird,    // v / 3
        kLens,     // F(v)
        kPan,      // P(v), then the tilt step with w (unsigned division)
        kZoom,     // Z(v)
        kPreset,   // the preset's pan, then the tilt and zoom steps (signed division)
    };
    enum class Reply : uint8_t { kGet, kSet, kExecute };

    // One command kind: its bytes, the reply it gives and whether it clears the channel's position
    // name.
    struct Kind {
        uint8_t group;
        uint8_t command;
        Value value;
        uint8_t fixed;
        bool clears;
        Reply reply;
        const char* name;       // "/param/name" of the reply
        const char* valuePath;  // inquiries: where the value goes
    };

    // The kind 1 to 27; null for any other.
    static const Kind* KindOf(int kind);
    // The camera type of a port's "type" text; 0 for an unknown text.
    static int TypeOf(std::string_view text);

    explicit ComPexaSerialCamera(int type) : m_type(type >= 0 && type < kTypes ? type : 0) {}
    int Type() const { return m_type; }

    // Service scale to camera and back; `unsignedDivision`: a negative pan divides as unsigned
    // 32 bits (and so reaches the limit).
    int PanTo(int pan, bool unsignedDivision) const;
    int PanFrom(int value) const;
    int TiltTo(int tilt) const;
    int TiltFrom(int value) const;
    int ZoomTo(int zoom) const;
    int ZoomFrom(int value) const;
    int Speed(int speed) const;
    int LensSpeed(int speed) const;

    // The bytes of a kind's first command (v: its value; the preset's pan for kind 6); empty for an
    // unknown kind.
    std::vector<uint8_t> Command(int kind, int v) const;
    // A position command with the value in one to `maxBytes` 7-bit groups.
    static std::vector<uint8_t> Position(uint8_t target, int value, int maxBytes = 3);
    // The tilt and zoom steps of kinds 4 and 6.
    std::vector<uint8_t> TiltStep(int tilt) const { return Position(kTilt, TiltTo(tilt), 2); }
    std::vector<uint8_t> ZoomStep(int zoom) const { return Position(kZoom, ZoomTo(zoom), 2); }

    // The raw value of an inquiry reply, read from byte 4 as its length byte says (zoom: one or
    // two bytes only); 0 for another length byte or when fewer bytes arrived than it announces.
    static int ReplyValue(const uint8_t* reply, int length, bool zoom);
    // True when the reply was accepted and echoes the inquiry's target.
    static bool Echoes(const uint8_t* reply, int length, uint8_t target);
    // The service-scale value of an inquiry (kind 1 to 3) from its reply; `lastZoom` is what a
    // type-1 camera reports for a zoom reply with another echo.
    int InquiryValue(int kind, const uint8_t* reply, int length, int lastZoom) const;

private:
    int m_type;
};
