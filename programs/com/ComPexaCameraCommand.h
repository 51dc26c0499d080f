#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

// The vocabulary of "control.camera" and what one request becomes for the model family of a
// service name: a refusal, a serial command (code and two values for the unit's serial tunnel)
// or an HTTP camera request (the text after "/api/", a code and two values), with its effects on
// the channel's position text and the preset name. Pure: no state, no lock, any thread; the cost
// is a few map look-ups and one short format.
//
// Numbers are read from the request's texts as strtol does, limited to 32 bits; the arithmetic
// runs in 64 bits, so no text overflows it. Every device text is built from fixed words and
// decimal numbers only: it never holds a blank, a quote or a control byte, whatever the request.
class ComPexaCameraCommand {
public:
    enum class Family { kNone, kSerial, kDecimal, kScaled, kOutputPin };
    enum class Route { kRefused, kSerial, kHttp };
    // What happens to the channel's position text around the post.
    enum class Position { kKeep, kClearBefore, kClearAfter };

    struct Preset {
        int pan = 0;
        int tilt = 0;
        int zoom = 0;
        std::string name;
    };

    // What the encoding needs of the object beside the request.
    struct Context {
        std::string serviceName;
        // The family, when it is not the service name's.
        std::optional<Family> family;
        // Default trigger speeds: general, pan, tilt, zoom.
        int triggerSpeed = 7;
        int triggerSpeedP = 7;
        int triggerSpeedT = 7;
        int triggerSpeedZ = 7;
        // The focus "auto" of the HTTP families also asks for the easy mode.
        bool easyAf = false;
        // The preset of an id, when there is one.
        std::function<std::optional<Preset>(int)> preset;
    };

    // A request: its command word and its parameters by name (the part after "/param/"), only
    // those present.
    struct Request {
        std::string command;
        std::map<std::string, std::string> params;
    };

    Route route = Route::kRefused;
    // The request's command word ("GET", "SET", "EXECUTE") and its name ("/param/name", or
    // "trigger"): what the device's answer will be named.
    std::string command;
    std::string name;
    int code = 0;
    std::string text;  // HTTP only
    int value1 = 0;
    int value2 = 0;
    Position position = Position::kKeep;
    // The preset name the position text becomes once the device has gone there.
    std::optional<std::string> presetText;
    // What a busy request keeps: the encoded zoom of a lens command, the speed of a serial
    // trigger; 0 otherwise.
    int kept = 0;

    // The parameter names a request is read for.
    static const char* const kParamNames[];

    static Family FamilyOf(const std::string& serviceName);
    static ComPexaCameraCommand Encode(const Context& context, const Request& request);
    // The HTTP text with which a stored busy request is posted again: the three position queries
    // (codes 16 to 18) and a zoom move (code 20) of the stored encoded zoom; empty for others.
    static std::string RetryText(Family family, int code, int value);
    // The stop codes of the HTTP trigger, which may replace a stored movement.
    static bool IsHttpStop(int code);
    // "-45.50" for -4550, "12.05" for 1205: hundredths with sign and magnitude.
    static std::string Hundredths(long long value);
};
