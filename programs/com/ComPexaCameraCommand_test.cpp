/*
 * Checks ComPexaCameraCommand::Encode, which turns a camera request for a named service into a
 * serial code with numbers, an HTTP code with a request text, or a refusal. A table drives most of
 * it: a row gives service, command and parameters, the helper builds the request with a fixed
 * context, and the first test compares the result field by field. The default speeds and presets
 * sit in ContextFor, so a changed number there changes the expected values of many rows. The other
 * two tests cover names, preset text, easy focus, retry texts, stop codes and number formatting.
 */
#include "programs/com/ComPexaCameraCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Command = ComPexaCameraCommand;
using Route = Command::Route;
using Position = Command::Position;

// The service name selects the encoding a row expects: serial codes here, whole steps marked "s"
// and factors marked "x" for the next one, and numbers with two decimals for the two after that.
constexpr const char* kSerial = "tarq.com.kq-r7";
constexpr const char* kScaled = "tarq.com.kq-w58";
constexpr const char* kDecimal = "tarq.com.kq-p872";
// Tilt is shifted by 3000 for this name: a tilt of 1000 is sent as 1000 + 3000 = 4000, written
// "40.00". The session's kTiltOffsetQuery takes the same 3000 off again when it reads the tilt.
constexpr const char* kTzb = "tarq.com.kq-p873tzb";
// Of the rows with this service, the one with alarmOut 1 is accepted; direction, lens, position,
// auto pan and triggers are refused.
constexpr const char* kPins = "tarq.com.kq-p62";

// One row of the table. Rows are filled by position, so the order of the fields is part of the
// table, and a new field belongs at the end unless the rows are changed with it. A refused row
// expects code 0, an empty text, zeros and kKeep.
struct Case {
    const char* service;
    const char* command;
    std::vector<std::pair<std::string, std::string>> params;
    Route route;
    // Meaningful together with the route, because the two number ranges overlap: 16 is a serial
    // "pan left" and also the HTTP query of the pan.
    int code;
    std::string text;
    // Numbers that travel beside the code. Serial rows use them for pan and tilt, zoom, preset
    // number or speed. Among the HTTP rows only the scaled preset fills them, with the pan and
    // tilt left over for a second step: pan -4550 gives 1278 + 568 = 1846, limited to 1278, and
    // tilt 1000 / 8 gives 125.
    int value1;
    int value2;
    Position position;
    // What a later retry needs to build the text again. For an HTTP lens command it is the zoom as
    // sent, in hundredths: "x4.00" keeps 400, and RetryText turns 400 back into "x4.00". Serial
    // rows keep the zoom or the speed itself.
    int kept;
};

Command::Context ContextFor(const std::string& service) {
    Command::Context context;
    context.serviceName = service;
    // The general speed serves focus; pan, tilt and zoom have their own below. Without a "speed"
    // parameter the default is used as it is, so pan gives 7, or 70 over HTTP. With one, the rows
    // follow default + speed - 5, limited to 0 to 10: pan 7 + 8 - 5 = 10, zoom 4 + 6 - 5 = 5 (sent
    // as 50), focus 3 + 0 - 5 = -2, which becomes 0.
    context.triggerSpeed = 3;
    context.triggerSpeedP = 7;
    context.triggerSpeedT = 6;
    context.triggerSpeedZ = 4;
    // Presets 0 and 3; no other id.
    context.preset = [](int id) -> std::optional<Command::Preset> {
        // Order is pan, tilt, zoom, name. The zoom runs the other way on the device: 10000 - 2500
        // = 7500 is sent as "75.00" by the decimal service, and 7500 * 8 / 100 = 600 as "x6.00" by
        // the scaled one.
        if (id == 3) return Command::Preset{-4550, 1000, 2500, "Gate"};
        if (id == 0) return Command::Preset{0, 0, 0, "Home"};
        // An id without preset has to end in a refusal, which the row with num 4 expects.
        return std::nullopt;
    };
    return context;
}

Command Encode(const Case& c) {
    Command::Request request{c.command, {}};
    // A name given twice in a row would keep its last value here, while the failure label would
    // still show both.
    for (const auto& [name, value] : c.params) request.params[name] = value;
    return Command::Encode(ContextFor(c.service), request);
}

constexpr Route kNo = Route::kRefused;
constexpr Route kSer = Route::kSerial;
constexpr Route kHttp = Route::kHttp;
constexpr Position kKeep = Position::kKeep;
// Expected for HTTP requests that set a direction or a zoom, or that start the auto pan.
constexpr Position kAfter = Position::kClearAfter;
// Expected for HTTP triggers that start a pan, tilt or zoom movement. Stops, focus triggers,
// presets and the serial rows expect kKeep.
constexpr Position kBefore = Position::kClearBefore;

// Has to stay above kCases, which is built from it: objects of one source file are initialised in
// the order of their definitions. The scaled rows append 1278 - pan / 8 and tilt / 8, so pan 8000
// gives s278 and tilt 4000 gives s500. Results outside the range are limited, pan to 0 to 1278 and
// tilt to 0 to 958.
const std::string kDir = "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=";
// The scaled rows append (10000 - zoom) * 8 / 100 in hundredths, limited to 25 to 800: zoom 5000
// gives 400, written x4.00. The decimal rows append 10000 - zoom with an upper limit of 9999 but
// not cut at zero, so zoom 10050 gives -0.50.
const std::string kLens = "param?camera.motion.zoom.speed=100&camera.motion.zoom=";

// Every row of the vocabulary by family, and the edge cases that show the arithmetic.
const Case kCases[] = {
    // GET
    {kSerial, "GET", {{"name", "direction.pan"}}, kSer, 1, "", 0, 0, kKeep, 0},
    {kSerial, "GET", {{"name", "direction.tilt"}}, kSer, 2, "", 0, 0, kKeep, 0},
    {kSerial, "GET", {{"name", "lens.zoom"}}, kSer, 3, "", 0, 0, kKeep, 0},
    {kScaled, "GET", {{"name", "direction.pan"}}, kHttp, 16, "param?camera.motion.pan", 0, 0, kKeep, 0},
    {kDecimal, "GET", {{"name", "direction.tilt"}}, kHttp, 17, "param?camera.motion.tilt", 0, 0, kKeep, 0},
    {kScaled, "GET", {{"name", "lens.zoom"}}, kHttp, 18, "param?camera.motion.zoom", 0, 0, kKeep, 0},
    {kPins, "GET", {{"name", "direction.pan"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kScaled, "GET", {{"name", "direction"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {"tarq.other", "GET", {{"name", "direction.pan"}}, kNo, 0, "", 0, 0, kKeep, 0},
    // SET direction
    {kSerial, "SET", {{"name", "direction"}, {"pan", "35999"}, {"tilt", "-80"}}, kSer, 4, "", 35999, -80, kKeep, 0},
    {kScaled, "SET", {{"name", "direction"}, {"pan", "8000"}, {"tilt", "4000"}}, kHttp, 19,
     kDir + "s278&camera.motion.tilt=s500", 0, 0, kAfter, 0},
    {kScaled, "SET", {{"name", "direction"}, {"pan", "0"}, {"tilt", "-80"}}, kHttp, 19,
     kDir + "s1278&camera.motion.tilt=s0", 0, 0, kAfter, 0},
    {kScaled, "SET", {{"name", "direction"}, {"pan", "99999"}, {"tilt", "99999"}}, kHttp, 19,
     kDir + "s0&camera.motion.tilt=s958", 0, 0, kAfter, 0},
    {kTzb, "SET", {{"name", "direction"}, {"pan", "4500"}, {"tilt", "1000"}}, kHttp, 19,
     kDir + "45.00&camera.motion.tilt=40.00", 0, 0, kAfter, 0},
    {kDecimal, "SET", {{"name", "direction"}, {"pan", "-4550"}, {"tilt", "-50"}}, kHttp, 19,
     kDir + "-45.50&camera.motion.tilt=-0.50", 0, 0, kAfter, 0},
    {kDecimal, "SET", {{"name", "direction"}, {"pan", "1205"}, {"tilt", "0"}}, kHttp, 19,
     kDir + "12.05&camera.motion.tilt=0.00", 0, 0, kAfter, 0},
    // Numbers beyond 32 bits are limited, as strtol reads them, never wrapped.
    {kTzb, "SET", {{"name", "direction"}, {"pan", "99999999999"}, {"tilt", "2147483647"}}, kHttp, 19,
     kDir + "21474836.47&camera.motion.tilt=21474866.47", 0, 0, kAfter, 0},
    {kDecimal, "SET", {{"name", "direction"}, {"pan", "-99999999999"}, {"tilt", "x"}}, kHttp, 19,
     kDir + "-21474836.48&camera.motion.tilt=0.00", 0, 0, kAfter, 0},
    {kPins, "SET", {{"name", "direction"}, {"pan", "0"}, {"tilt", "0"}}, kNo, 0, "", 0, 0, kKeep, 0},
    // SET lens
    {kSerial, "SET", {{"name", "lens"}, {"zoom", "5000"}}, kSer, 5, "", 5000, 0, kKeep, 5000},
    {kScaled, "SET", {{"name", "lens"}, {"zoom", "5000"}}, kHttp, 20, kLens + "x4.00", 0, 0, kAfter, 400},
    {kScaled, "SET", {{"name", "lens"}, {"zoom", "0"}}, kHttp, 20, kLens + "x8.00", 0, 0, kAfter, 800},
    {kScaled, "SET", {{"name", "lens"}, {"zoom", "10000"}}, kHttp, 20, kLens + "x0.25", 0, 0, kAfter, 25},
    {kScaled, "SET", {{"name", "lens"}, {"zoom", "-2147483648"}}, kHttp, 20, kLens + "x8.00", 0, 0, kAfter, 800},
    {kDecimal, "SET", {{"name", "lens"}, {"zoom", "2500"}}, kHttp, 20, kLens + "75.00", 0, 0, kAfter, 7500},
    {kDecimal, "SET", {{"name", "lens"}, {"zoom", "0"}}, kHttp, 20, kLens + "99.99", 0, 0, kAfter, 9999},
    {kDecimal, "SET", {{"name", "lens"}, {"zoom", "10050"}}, kHttp, 20, kLens + "-0.50", 0, 0, kAfter, -50},
    {kPins, "SET", {{"name", "lens"}, {"zoom", "5000"}}, kNo, 0, "", 0, 0, kKeep, 0},
    // SET position (preset 3: pan -4550, tilt 1000, zoom 2500)
    {kSerial, "SET", {{"name", "position"}, {"num", "3"}}, kSer, 6, "", 3, 0, kKeep, 0},
    {kDecimal, "SET", {{"name", "position"}, {"num", "3"}}, kHttp, 23,
     "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.zoom.speed=100"
     "&camera.motion.pan=-45.50&camera.motion.tilt=10.00&camera.motion.zoom=75.00",
     0, 0, kKeep, 0},
    {kTzb, "SET", {{"name", "position"}, {"num", "0"}}, kHttp, 23,
     "param?camera.motion.tilt=-0.01&camera.motion.zoom=-0.01&camera.position(0).status=goto", 0, 0, kKeep, 0},
    {kScaled, "SET", {{"name", "position"}, {"num", "3"}}, kHttp, 23, kLens + "x6.00", 1278, 125, kKeep, 0},
    {kScaled, "SET", {{"name", "position"}, {"num", "4"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kPins, "SET", {{"name", "position"}, {"num", "3"}}, kNo, 0, "", 0, 0, kKeep, 0},
    // SET function
    {kSerial, "SET", {{"name", "function"}, {"wiper", "false"}, {"light", "true"}}, kSer, 7, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"wiper", "true"}}, kSer, 8, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"defroster", "0"}}, kSer, 9, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"defroster", "1"}}, kSer, 10, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"light", "false"}}, kSer, 11, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"light", "true"}, {"autoMode", "pan"}}, kSer, 12, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"autoMode", "non"}}, kSer, 13, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"autoMode", "pan"}}, kSer, 14, "", 0, 0, kKeep, 0},
    {kSerial, "SET", {{"name", "function"}, {"alarmOut", "1"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kDecimal, "SET", {{"name", "function"}, {"autoMode", "non"}, {"alarmOut", "1"}}, kHttp, 33,
     "param?camera.motion.auto_pan.status=stop", 0, 0, kKeep, 0},
    {kScaled, "SET", {{"name", "function"}, {"autoMode", "pan"}}, kHttp, 34,
     "param?camera.motion.auto_pan.status=start", 0, 0, kAfter, 0},
    {kScaled, "SET", {{"name", "function"}, {"autoMode", "tour"}, {"alarmOut", "1"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kDecimal, "SET", {{"name", "function"}, {"alarmOut", "0"}}, kHttp, 35,
     "param?peripheral.output_pin.pin(1).status=make", 0, 0, kKeep, 0},
    {kPins, "SET", {{"name", "function"}, {"alarmOut", "1"}}, kHttp, 36,
     "param?peripheral.output_pin.pin(2).status=make", 0, 0, kKeep, 0},
    {kPins, "SET", {{"name", "function"}, {"autoMode", "pan"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kPins, "SET", {{"name", "function"}, {"alarmOut", "2"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kScaled, "SET", {{"name", "function"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kScaled, "SET", {{"name", "zoom"}}, kNo, 0, "", 0, 0, kKeep, 0},
    // EXECUTE trigger: defaults 3 general, 7 pan, 6 tilt, 4 zoom
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"pan", "right"}, {"speed", "8"}}, kSer, 15, "", 10, 0, kKeep, 10},
    {kScaled, "EXECUTE", {{"command", "trigger"}, {"pan", "right"}, {"speed", "8"}}, kHttp, 37,
     "param?camera.motion.pan.mode=right&camera.motion.pan.speed=100", 0, 0, kBefore, 0},
    {kDecimal, "EXECUTE", {{"command", "trigger"}, {"pan", "right"}}, kHttp, 37,
     "param?camera.motion.pan.mode=right&camera.motion.pan.speed=70", 0, 0, kBefore, 0},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"pan", "left"}}, kSer, 16, "", 7, 0, kKeep, 7},
    {kDecimal, "EXECUTE", {{"command", "trigger"}, {"pan", "right"}, {"tilt", "up"}}, kHttp, 37,
     "param?camera.motion.pan.mode=right&camera.motion.pan.speed=70", 0, 0, kBefore, 0},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"pan", "stop"}, {"speed", "9"}}, kSer, 17, "", 0, 0, kKeep, 0},
    {kScaled, "EXECUTE", {{"command", "trigger"}, {"pan", "stop"}}, kHttp, 39, "param?camera.motion.pan.status=stop", 0, 0,
     kKeep, 0},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"pan", "sideways"}, {"tilt", "up"}}, kSer, 18, "", 6, 0, kKeep, 6},
    {kScaled, "EXECUTE", {{"command", "trigger"}, {"tilt", "down"}, {"speed", "-99999999999"}}, kHttp, 41,
     "param?camera.motion.tilt.mode=down&camera.motion.tilt.speed=0", 0, 0, kBefore, 0},
    {kScaled, "EXECUTE", {{"command", "trigger"}, {"tilt", "stop"}}, kHttp, 42, "param?camera.motion.tilt.status=stop", 0,
     0, kKeep, 0},
    // speed 0 with the general default 3: limited from -2 to 0
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"focus", "far"}, {"speed", "0"}}, kSer, 21, "", 0, 0, kKeep, 0},
    {kDecimal, "EXECUTE", {{"command", "trigger"}, {"focus", "near"}, {"speed", "99999999999"}}, kHttp, 44,
     "param?camera.focus.mode=near&camera.focus.speed=100", 0, 0, kKeep, 0},
    {kDecimal, "EXECUTE", {{"command", "trigger"}, {"focus", "stop"}}, kHttp, 45, "param?camera.focus.status=stop", 0, 0,
     kKeep, 0},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"focus", "auto"}}, kSer, 24, "", 0, 0, kKeep, 0},
    {kDecimal, "EXECUTE", {{"command", "trigger"}, {"focus", "auto"}}, kHttp, 46, "param?camera.focus=op_auto", 0, 0,
     kKeep, 0},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"zoom", "tele"}}, kSer, 25, "", 4, 0, kKeep, 4},
    {kScaled, "EXECUTE", {{"command", "trigger"}, {"zoom", "wide"}, {"speed", "6"}}, kHttp, 48,
     "param?camera.motion.zoom.mode=out&camera.motion.zoom.speed=50", 0, 0, kBefore, 0},
    {kScaled, "EXECUTE", {{"command", "trigger"}, {"zoom", "stop"}}, kHttp, 49, "param?camera.motion.zoom.status=stop", 0,
     0, kKeep, 0},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"zoom", "wide"}}, kSer, 26, "", 4, 0, kKeep, 4},
    {kSerial, "EXECUTE", {{"command", "trigger"}, {"zoom", "stop"}}, kSer, 27, "", 0, 0, kKeep, 0},
    {kScaled, "EXECUTE", {{"command", "trigger"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kScaled, "EXECUTE", {{"command", "home"}, {"pan", "right"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kPins, "EXECUTE", {{"command", "trigger"}, {"pan", "right"}}, kNo, 0, "", 0, 0, kKeep, 0},
    {kSerial, "PING", {{"name", "direction.pan"}}, kNo, 0, "", 0, 0, kKeep, 0},
};

TEST(ComPexaCameraCommandTest, EveryRowAndEdgeCaseOfEachFamily) {
    for (const Case& c : kCases) {
        const Command out = Encode(c);
        // The whole table runs in one test, so the label is what tells which row failed.
        std::string label = std::string(c.service) + " " + c.command;
        for (const auto& [name, value] : c.params) label += " " + name + "=" + value;
        // EXPECT rather than ASSERT, so that one wrong field does not hide the other fields or the
        // rows behind it.
        EXPECT_EQ(out.route, c.route) << label;
        EXPECT_EQ(out.code, c.code) << label;
        EXPECT_EQ(out.text, c.text) << label;
        EXPECT_EQ(out.value1, c.value1) << label;
        EXPECT_EQ(out.value2, c.value2) << label;
        EXPECT_EQ(out.position, c.position) << label;
        EXPECT_EQ(out.kept, c.kept) << label;
        // The command is handed back for refusals too: the "PING" row expects "PING" here.
        EXPECT_EQ(out.command, c.command) << label;
    }
}

TEST(ComPexaCameraCommandTest, NamesPresetTextAndTheEasyFocus) {
    Command::Request request{"SET", {{"name", "position"}, {"num", "3"}}};
    const Command go = Command::Encode(ContextFor(kScaled), request);
    EXPECT_EQ(go.name, "position");
    ASSERT_TRUE(go.presetText);
    EXPECT_EQ(*go.presetText, "Gate");
    request.params["num"] = "4";
    EXPECT_FALSE(Command::Encode(ContextFor(kScaled), request).presetText) << "a refusal names no preset";

    // For an EXECUTE the name comes from the "command" parameter, as there is no "name" in the
    // request.
    const Command trigger = Command::Encode(ContextFor(kSerial), {"EXECUTE", {{"command", "trigger"}, {"pan", "stop"}}});
    EXPECT_EQ(trigger.name, "trigger");

    Command::Context easy = ContextFor(kDecimal);
    easy.easyAf = true;
    // ContextFor does not set easyAf, and the table expects "op_auto" alone for the same request.
    // With the flag a second setting follows in the same text, so no second request is needed.
    EXPECT_EQ(Command::Encode(easy, {"EXECUTE", {{"command", "trigger"}, {"focus", "auto"}}}).text,
              "param?camera.focus=op_auto&camera.focus=easy_auto");
}

TEST(ComPexaCameraCommandTest, RetryTextsStopsAndHundredths) {
    using Family = Command::Family;
    EXPECT_EQ(Command::FamilyOf("tarq.com.kq-p873tzb"), Family::kDecimal);
    EXPECT_EQ(Command::FamilyOf("tarq.com.kq-w391"), Family::kScaled);
    EXPECT_EQ(Command::FamilyOf("tarq.com.kq-p381"), Family::kOutputPin);
    EXPECT_EQ(Command::FamilyOf("tarq.com.kq-r7"), Family::kSerial);
    EXPECT_EQ(Command::FamilyOf("tarq.com.kq-d51"), Family::kNone);
    // A query is repeated as it was first sent, so the kept value 0 plays no part in the text.
    EXPECT_EQ(Command::RetryText(Family::kScaled, 17, 0), "param?camera.motion.tilt");
    EXPECT_EQ(Command::RetryText(Family::kScaled, 20, 400), "param?camera.motion.zoom=x4.00");
    EXPECT_EQ(Command::RetryText(Family::kDecimal, 20, 7500), "param?camera.motion.zoom=75.00");
    // Code 16 is the pan query for the camera families. For the serial family there is no HTTP
    // text to repeat, hence the empty result.
    EXPECT_EQ(Command::RetryText(Family::kSerial, 16, 0), "");
    EXPECT_EQ(Command::RetryText(Family::kOutputPin, 20, 0), "");
    // These are the last codes of the four trigger ranges in the session's camera tables (37-39,
    // 40-42, 43-45, 47-49). Code 46 below is the automatic focus, which lies between two ranges
    // and is no stop.
    for (const int stop : {39, 42, 45, 49}) EXPECT_TRUE(Command::IsHttpStop(stop)) << stop;
    for (const int move : {37, 38, 40, 46, 48}) EXPECT_FALSE(Command::IsHttpStop(move)) << move;
    // The sign has to be written apart from the whole part: -1 / 100 is 0 in integer division and
    // would lose the minus.
    EXPECT_EQ(Command::Hundredths(-1), "-0.01");
    EXPECT_EQ(Command::Hundredths(-100), "-1.00");
    EXPECT_EQ(Command::Hundredths(0), "0.00");
    // The smallest 64-bit number has no positive counterpart, so a plain negation would overflow.
    // It is written as a subtraction because 9223372036854775808 does not fit a signed literal.
    EXPECT_EQ(Command::Hundredths(-9223372036854775807LL - 1), "-92233720368547758.08");
}

}  // namespace
