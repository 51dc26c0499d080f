/*
 * Translates one camera request into a serial command or an HTTP text, using constant tables and
 * the model family found in the service name. Encode builds a short-lived Encoder around the
 * request and calls the method for its command and name. That method reads the parameters,
 * converts the numbers to the family's units and calls Serial or Http, which set the route. A
 * request that reaches neither call stays refused. RetryText and IsHttpStop work later from the
 * stored code alone and rely on the same tables and constants.
 */
#include "programs/com/ComPexaCameraCommand.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "framework/values/UtilValueConvert.h"

namespace {

using Family = ComPexaCameraCommand::Family;
using Route = ComPexaCameraCommand::Route;
using Position = ComPexaCameraCommand::Position;

// Service names by family, tested in this order; the first that the name contains decides.
struct FamilyEntry {
    const char* part;
    Family family;
};
// Matching is by substring, so a name with a suffix needs no entry of its own:
// "tarq.com.kq-p873tzb" is found through "tarq.com.kq-p873".
constexpr FamilyEntry kFamilies[] = {
    {"tarq.com.kq-r7", Family::kSerial},       {"tarq.com.kq-p872", Family::kDecimal},
    {"tarq.com.kq-p873", Family::kDecimal},    {"tarq.com.kq-w58", Family::kScaled},
    {"tarq.com.kq-w391", Family::kScaled},     {"tarq.com.kq-p62", Family::kOutputPin},
    {"tarq.com.kq-p63", Family::kOutputPin},   {"tarq.com.kq-p381", Family::kOutputPin},
};
// Its tilt is offset by 3000 on the device.
constexpr const char* kTiltOffsetName = "tarq.com.kq-p873tzb";
// In hundredths, like the tilt it is added to: a requested tilt of -1000 is sent as 20.00.
constexpr long long kTiltOffset = 3000;

// The position queries.
struct Query {
    const char* name;
    int serialCode;
    const char* text;
    int httpCode;
};
// Shared by Get and RetryText, so a repeated query has exactly the text of the first one.
constexpr Query kQueries[] = {
    {"direction.pan", 1, "param?camera.motion.pan", 16},
    {"direction.tilt", 2, "param?camera.motion.tilt", 17},
    {"lens.zoom", 3, "param?camera.motion.zoom", 18},
};

// Serial and HTTP codes overlap, so a code means something only together with its route: 20 is the
// lens move over HTTP but "tilt stop" on the serial side.
constexpr int kSerialDirection = 4;
constexpr int kSerialLens = 5;
constexpr int kSerialPosition = 6;
constexpr int kHttpDirection = 19;
constexpr int kHttpLens = 20;
constexpr int kHttpPosition = 23;

// The scaled family's steps: pan 0..1278 (reversed), tilt 0..958, zoom x0.25..x8.00.
constexpr long long kScaledPanTop = 1278;
constexpr long long kScaledTiltTop = 958;
constexpr long long kScaledZoomLow = 25;
constexpr long long kScaledZoomHigh = 800;
constexpr long long kZoomTop = 10000;

// The serial functions: the first present of these bools decides, true / false.
struct Switch {
    const char* param;
    int on;
    int off;
};
constexpr Switch kSwitches[] = {{"wiper", 8, 7}, {"defroster", 10, 9}, {"light", 12, 11}};

// The position effect applies to the HTTP route only; the serial branch of Function uses just the
// word and the serial code.
struct Mode {
    const char* word;
    int serialCode;
    int httpCode;
    const char* text;
    Position position;
};
constexpr Mode kAutoModes[] = {
    {"non", 13, 33, "param?camera.motion.auto_pan.status=stop", Position::kKeep},
    {"pan", 14, 34, "param?camera.motion.auto_pan.status=start", Position::kClearAfter},
};
struct Pin {
    int value;
    int code;
    const char* text;
};
// The request counts pins from 0 and the device text from 1; a value other than 0 or 1 matches no
// entry and is refused.
constexpr Pin kPins[] = {
    {0, 35, "param?peripheral.output_pin.pin(1).status=make"},
    {1, 36, "param?peripheral.output_pin.pin(2).status=make"},
};

// The trigger actions, matched in this order; a movement appends speed x 10 to its text.
enum class Speed { kGeneral, kPan, kTilt, kZoom };
struct Action {
    const char* param;
    const char* word;
    int serialCode;
    int httpCode;
    const char* text;
    bool moves;
    bool clearsBefore;
    Speed speed;
};
// Focus rows move but do not clear the position text, as focus is not part of pan, tilt or zoom.
// The text of a moving row must end in "speed=", because Trigger appends the number directly.
constexpr Action kActions[] = {
    {"pan", "right", 15, 37, "param?camera.motion.pan.mode=right&camera.motion.pan.speed=", true, true, Speed::kPan},
    {"pan", "left", 16, 38, "param?camera.motion.pan.mode=left&camera.motion.pan.speed=", true, true, Speed::kPan},
    {"pan", "stop", 17, 39, "param?camera.motion.pan.status=stop", false, false, Speed::kGeneral},
    {"tilt", "up", 18, 40, "param?camera.motion.tilt.mode=up&camera.motion.tilt.speed=", true, true, Speed::kTilt},
    {"tilt", "down", 19, 41, "param?camera.motion.tilt.mode=down&camera.motion.tilt.speed=", true, true, Speed::kTilt},
    {"tilt", "stop", 20, 42, "param?camera.motion.tilt.status=stop", false, false, Speed::kGeneral},
    {"focus", "far", 21, 43, "param?camera.focus.mode=far&camera.focus.speed=", true, false, Speed::kGeneral},
    {"focus", "near", 22, 44, "param?camera.focus.mode=near&camera.focus.speed=", true, false, Speed::kGeneral},
    {"focus", "stop", 23, 45, "param?camera.focus.status=stop", false, false, Speed::kGeneral},
    {"focus", "auto", 24, 46, "param?camera.focus=op_auto", false, false, Speed::kGeneral},
    {"zoom", "tele", 25, 47, "param?camera.motion.zoom.mode=in&camera.motion.zoom.speed=", true, true, Speed::kZoom},
    {"zoom", "wide", 26, 48, "param?camera.motion.zoom.mode=out&camera.motion.zoom.speed=", true, true, Speed::kZoom},
    {"zoom", "stop", 27, 49, "param?camera.motion.zoom.status=stop", false, false, Speed::kGeneral},
};
constexpr const char* kEasyFocus = "param?camera.focus=op_auto&camera.focus=easy_auto";
constexpr int kFocusAuto = 46;
// Must match the HTTP codes of the four "stop" rows in kActions; a stop added there has to be
// added here too.
constexpr int kHttpStops[] = {39, 42, 45, 49};
constexpr long long kSpeedTop = 10;
// A requested speed is an offset around this value: 5 leaves the default unchanged.
constexpr long long kSpeedCentre = 5;

long long Limit(long long value, long long low, long long high) { return std::clamp(value, low, high); }

int ToInt(long long value) { return static_cast<int>(Limit(value, INT32_MIN, INT32_MAX)); }

using Params = std::map<std::string, std::string>;

// The pointer leads into the request's map and is valid only while that map lives unchanged. Null
// means absent, which Text cannot tell from empty.
const std::string* Find(const Params& params, const char* name) {
    const auto found = params.find(name);
    return found == params.end() ? nullptr : &found->second;
}

std::string Text(const Params& params, const char* name) {
    const std::string* value = Find(params, name);
    return value ? *value : std::string();
}

// An absent parameter is read as an empty text and so counts as 0; callers for which absence
// matters ask Find first.
long long Number(const Params& params, const char* name) { return util_value::TextToLong(Text(params, name).c_str()); }

// A bool parameter's truth as the value tree reads a text.
bool Truth(const std::string& text) { return text != "false" && text != "0"; }

// The scaled family's steps of a pan, a tilt and a zoom.
long long ScaledPan(long long pan) { return Limit(kScaledPanTop - pan / 8, 0, kScaledPanTop); }
// Eight request units make one step, so 4000 gives 500, while 8000 would give 1000 and is held at
// 958. Pan also runs backwards: 4500 gives 1278 - 562 = 716.
long long ScaledTilt(long long tilt) { return Limit(tilt / 8, 0, kScaledTiltTop); }
// The result is in hundredths of a factor and falls as the request rises: 5000 gives 400 (x4.00),
// 0 gives 800, and 10000 gives 0, which is raised to 25.
long long ScaledZoom(long long zoom) { return Limit((kZoomTop - zoom) * 8 / 100, kScaledZoomLow, kScaledZoomHigh); }
// The decimal family's zoom: 10000 less the zoom, never 100.00.
long long DecimalZoom(long long zoom) {
    // A zoom of 2500 gives 7500, and 0 gives 9999 rather than 10000.
    const long long value = kZoomTop - zoom;
    return value == kZoomTop ? kZoomTop - 1 : value;
}

// "x4.00" for 400 of the scaled zoom.
std::string Times(long long value) { return "x" + ComPexaCameraCommand::Hundredths(value); }

// Holds references to the context and the parameters, so it must not outlive the Encode call that
// makes it. `out` starts as refused, and returning early from a method is how a request is turned
// down.
struct Encoder {
    const ComPexaCameraCommand::Context& context;
    const Params& params;
    Family family;
    ComPexaCameraCommand out;

    bool Ptz() const { return family == Family::kDecimal || family == Family::kScaled; }
    // Looks at the service name and not at the family, so a family set in the context does not
    // switch the offset on or off.
    bool TiltOffset() const { return context.serviceName.find(kTiltOffsetName) != std::string::npos; }

    void Serial(int code, long long value1, long long value2) {
        out.route = Route::kSerial;
        out.code = code;
        out.value1 = ToInt(value1);
        out.value2 = ToInt(value2);
    }
    void Http(int code, std::string text, long long value1 = 0, long long value2 = 0) {
        out.route = Route::kHttp;
        out.code = code;
        out.text = std::move(text);
        out.value1 = ToInt(value1);
        out.value2 = ToInt(value2);
    }

    void Get() {
        if (family != Family::kSerial && !Ptz()) return;
        for (const Query& query : kQueries) {
            if (out.name != query.name) continue;
            if (family == Family::kSerial) {
                Serial(query.serialCode, 0, 0);
            } else {
                Http(query.httpCode, query.text);
            }
        }
    }

    void Direction() {
        // A missing axis counts as 0, so a request with only "pan" also sends the tilt to 0.
        long long pan = Number(params, "pan");
        long long tilt = Number(params, "tilt");
        if (family == Family::kSerial) return Serial(kSerialDirection, pan, tilt);
        if (family == Family::kDecimal) {
            if (TiltOffset()) tilt += kTiltOffset;
            Http(kHttpDirection, "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=" +
                                     ComPexaCameraCommand::Hundredths(pan) +
                                     "&camera.motion.tilt=" + ComPexaCameraCommand::Hundredths(tilt));
        } else if (family == Family::kScaled) {
            Http(kHttpDirection, "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=s" +
                                     std::to_string(ScaledPan(pan)) + "&camera.motion.tilt=s" +
                                     std::to_string(ScaledTilt(tilt)));
        } else {
            return;
        }
        // Reached by the two HTTP families only; the serial path has returned and keeps the
        // position text.
        out.position = Position::kClearAfter;
    }

    void Lens() {
        const long long zoom = Number(params, "zoom");
        if (family == Family::kSerial) {
            Serial(kSerialLens, zoom, 0);
            out.kept = out.value1;
            return;
        }
        if (!Ptz()) return;
        const long long encoded = family == Family::kDecimal ? DecimalZoom(zoom) : ScaledZoom(zoom);
        const std::string shown =
            family == Family::kDecimal ? ComPexaCameraCommand::Hundredths(encoded) : Times(encoded);
        Http(kHttpLens, "param?camera.motion.zoom.speed=100&camera.motion.zoom=" + shown);
        // Keeps the encoded zoom, not the requested one, because RetryText formats it without
        // converting again. The serial branch keeps the plain number it sent.
        out.kept = ToInt(encoded);
        out.position = Position::kClearAfter;
    }

    void GoTo() {
        const long long number = Number(params, "num");
        // The serial unit gets the bare number; the HTTP families need the preset's coordinates
        // and are refused without a lookup function.
        if (family == Family::kSerial) return Serial(kSerialPosition, number, 0);
        if (!Ptz() || !context.preset) return;
        const std::optional<ComPexaCameraCommand::Preset> preset = context.preset(ToInt(number));
        if (!preset) return;  // no such preset: refused
        out.presetText = preset->name;
        long long pan = preset->pan;
        long long tilt = preset->tilt;
        if (family == Family::kDecimal) {
            if (TiltOffset()) tilt += kTiltOffset;
            // Preset 0 uses a fixed text instead of its coordinates, but the lookup above must
            // still have found it, and its name still becomes the position text.
            if (number == 0) {
                return Http(kHttpPosition,
                            "param?camera.motion.tilt=-0.01&camera.motion.zoom=-0.01&camera.position(0).status=goto");
            }
            Http(kHttpPosition,
                 "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.zoom.speed=100"
                 "&camera.motion.pan=" + ComPexaCameraCommand::Hundredths(pan) +
                     "&camera.motion.tilt=" + ComPexaCameraCommand::Hundredths(tilt) +
                     "&camera.motion.zoom=" + ComPexaCameraCommand::Hundredths(DecimalZoom(preset->zoom)));
        } else {
            // Only the zoom is in this text; pan and tilt travel beside it as value1 and value2,
            // already converted to steps.
            Http(kHttpPosition, "param?camera.motion.zoom.speed=100&camera.motion.zoom=" + Times(ScaledZoom(preset->zoom)),
                 ScaledPan(pan), ScaledTilt(tilt));
        }
    }

    void Function() {
        if (family == Family::kSerial) {
            // The switches come before autoMode: a serial request with both "wiper" and "autoMode"
            // carries out only the wiper.
            for (const Switch& entry : kSwitches) {
                if (const std::string* value = Find(params, entry.param)) {
                    // Any text but "false" and "0" switches on, an empty one included.
                    return Serial(Truth(*value) ? entry.on : entry.off, 0, 0);
                }
            }
            const std::string mode = Text(params, "autoMode");
            for (const Mode& entry : kAutoModes) {
                if (mode == entry.word) return Serial(entry.serialCode, 0, 0);
            }
            return;
        }
        const std::string mode = Text(params, "autoMode");
        // A non-empty autoMode settles the request here, so an unknown word is refused even when
        // alarmOut is present. The output-pin family skips this block and ignores autoMode.
        if (Ptz() && !mode.empty()) {
            for (const Mode& entry : kAutoModes) {
                if (mode != entry.word) continue;
                Http(entry.httpCode, entry.text);
                out.position = entry.position;
            }
            return;
        }
        if (!Ptz() && family != Family::kOutputPin) return;
        // Without this check a missing alarmOut would read as 0 and switch the first pin.
        if (!Find(params, "alarmOut")) return;
        const long long pin = Number(params, "alarmOut");
        for (const Pin& entry : kPins) {
            if (pin == entry.value) Http(entry.code, entry.text);
        }
    }

    int DefaultSpeed(Speed speed) const {
        switch (speed) {
            case Speed::kPan: return context.triggerSpeedP;
            case Speed::kTilt: return context.triggerSpeedT;
            case Speed::kZoom: return context.triggerSpeedZ;
            case Speed::kGeneral: break;
        }
        return context.triggerSpeed;
    }

    void Trigger() {
        // This is the parameter named "command", separate from the request's own command word,
        // which is already "EXECUTE" here.
        if (Text(params, "command") != "trigger") return;
        if (family != Family::kSerial && !Ptz()) return;
        const Action* action = nullptr;
        // One request gives one action: with pan=right and tilt=up the pan row comes first and the
        // tilt is dropped. Absent parameters read as empty and match no row.
        for (const Action& entry : kActions) {
            if (Text(params, entry.param) == entry.word) {
                action = &entry;
                break;
            }
        }
        if (action == nullptr) return;
        long long speed = DefaultSpeed(action->speed);
        // With a default of 7, a requested 6 gives 8, and 9 gives 11, which the limit below cuts
        // to 10. The limit also applies to a default outside 0 to 10.
        if (Find(params, "speed")) speed += Number(params, "speed") - kSpeedCentre;
        speed = Limit(speed, 0, kSpeedTop);
        if (family == Family::kSerial) {
            Serial(action->serialCode, action->moves ? speed : 0, 0);
            out.kept = out.value1;
            return;
        }
        std::string text = action->text;
        // Only the text changes; the code stays 46, so the easy mode cannot be told apart by code.
        if (action->httpCode == kFocusAuto && context.easyAf) text = kEasyFocus;
        if (action->moves) text += std::to_string(speed * 10);
        Http(action->httpCode, text);
        if (action->clearsBefore) out.position = Position::kClearBefore;
    }
};

}  // namespace

// Ends with a null pointer, where readers stop. A parameter newly read by Encoder has to be listed
// here as well, or requests filled from this list will never contain it.
const char* const ComPexaCameraCommand::kParamNames[] = {"name",  "pan",       "tilt",  "zoom",     "num",
                                                         "wiper", "defroster", "light", "autoMode", "alarmOut",
                                                         "command", "focus",   "speed", nullptr};

ComPexaCameraCommand::Family ComPexaCameraCommand::FamilyOf(const std::string& serviceName) {
    for (const FamilyEntry& entry : kFamilies) {
        if (serviceName.find(entry.part) != std::string::npos) return entry.family;
    }
    // For this family every Encoder method leaves the request refused.
    return Family::kNone;
}

ComPexaCameraCommand ComPexaCameraCommand::Encode(const Context& context, const Request& request) {
    // A family given in the context wins over the one derived from the service name.
    Encoder encoder{context, request.params, context.family.value_or(FamilyOf(context.serviceName)), {}};
    ComPexaCameraCommand& out = encoder.out;
    // Command and name are filled in for refused requests too, so an answer can still be named.
    out.command = request.command;
    if (request.command == "EXECUTE") {
        out.name = "trigger";
        encoder.Trigger();
    } else {
        out.name = Text(request.params, "name");
        if (request.command == "GET") {
            encoder.Get();
        } else if (request.command == "SET") {
            if (out.name == "direction") encoder.Direction();
            if (out.name == "lens") encoder.Lens();
            if (out.name == "position") encoder.GoTo();
            if (out.name == "function") encoder.Function();
        }
    }
    // Ensures that a refusal has no side effects on the position text or the preset name.
    if (out.route == Route::kRefused) {
        out.position = Position::kKeep;
        out.presetText.reset();
    }
    return out;
}

std::string ComPexaCameraCommand::RetryText(Family family, int code, int value) {
    if (family != Family::kDecimal && family != Family::kScaled) return {};
    for (const Query& query : kQueries) {
        if (code == query.httpCode) return query.text;
    }
    if (code != kHttpLens) return {};
    // The stored value is already encoded: 400 becomes "x4.00" for the scaled family. Passing it
    // through ScaledZoom again would turn it into 768.
    return std::string("param?camera.motion.zoom=") + (family == Family::kScaled ? Times(value) : Hundredths(value));
}

bool ComPexaCameraCommand::IsHttpStop(int code) {
    // Serial codes end at 27, so a serial stop such as 17 never matches.
    return std::find(std::begin(kHttpStops), std::end(kHttpStops), code) != std::end(kHttpStops);
}

std::string ComPexaCameraCommand::Hundredths(long long value) {
    // The sign is kept apart because -5 / 100 is 0 and would lose it; -5 becomes "-0.05". Negating
    // in unsigned arithmetic also handles the lowest long long, which has no positive counterpart.
    const unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%02llu", value < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}
