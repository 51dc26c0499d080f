#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

// The faults a test scripts into one simulated unit through its control port, by port name
// ("http", "video", "g711", "g711in", "alarm", "serial1", "serial2"). Commands, one a line:
//   status <port> <text>      the status line's text after "HTTP/1.1 " (e.g. "401 Unauthorized")
//   split <port> on|off       the reply header goes out in two writes
//   join <port> on|off        the header and the first frame go out in one write
//   close <port> [n] / reset <port>   the next connection (alarm port: the next n) ends after the
//                             header (alarm port: the first block; serial port: the next reply)
//                             with a FIN / an RST
//   drop <port>               the running video stream ends with an RST
//   delay <port> <ms>         the reply waits that long; a close of the peer meanwhile ends it
//   pieces <port> <n>         every write goes out in pieces of n bytes
//   pair video on|off         two video frames go out in one write
//   burst video <n>           the next write carries n video frames
//   frames video <n>          a video stream started from then on sends n frames in all, then
//                             waits for the peer's close
//   unpaced video on|off      video streams started from then on send frames back to back,
//                             whatever rate their request asks
//   refuse <port> on|off      connections are closed at once
//   endcode bad|good          video frames end with FF D8 instead of FF D9
//   size <n>|off              the video size field carries n
//   stampjump <n>             the next G.711 stamp jumps by n more
//   g711insert junk <n>|cut|len500   before the next G.711 frame: n bytes 0x55, a start code
//                             with two bytes after it, or a frame whose length field is 500
//   silent g711 on|off        the G.711 port sends no frames (the connection stays open)
//   echo g711in <n>           after the next block the G.711-in port answers n bytes
//   multipart on|off          video frames go in multipart parts
//   alarm <key=value;...>     one alarm status block (lines split at ";", "|" cuts the writes)
//   alarmflood <n>            n bytes of status text without an empty line
//   model <text>              the model the HTTP port reports
//   nolength http on|off      HTTP replies carry no "Content-Length:"
//   forbid http on|off        every reservation is refused ("403 Forbidden"); releases are not
//   value <key> <text>        the value the HTTP port reports for a parameter query of the key
//   answer <key> <status>     the status it reports for a parameter set of the key ("200 OK")
//   reply <port> <text>       the next request (serial ports: message) is answered with exactly
//                             the text (\r, \n, \\ and \xHH decoded); queued, each taken once
// The unit's control port also takes "datagram <port> <text>": one UDP datagram of the text
// (decoded the same way) from the unit's address to that port of 127.0.0.1, e.g. an alarm report.
// Any thread.
class DevsimFaults {
public:
    // The text with \r, \n, \\ and \xHH decoded.
    static std::string Decode(const std::string& text);
    // Applies one command; false for a command it does not know.
    bool Apply(const std::string& line);

    std::string Status(const std::string& port, const std::string& normal) const;
    bool Flag(const std::string& name, const std::string& port) const;
    int Number(const std::string& name, const std::string& port, int fallback) const;
    // A one-shot fault: true once, then cleared.
    bool Take(const std::string& name, const std::string& port);
    int TakeNumber(const std::string& name, const std::string& port);
    // A counted fault ("on" counts 1): true while the count lasts, one off per call.
    bool TakeCount(const std::string& name, const std::string& port);
    std::string Text(const std::string& name) const;
    std::string TakeText(const std::string& name);
    // The scripted alarm text in order, taken once; "|" marks where one write ends.
    std::string TakeAlarm();
    // The oldest scripted reply of the port; false when none is queued.
    bool TakeReply(const std::string& port, std::string& reply);
    // "value <key>" / "answer <key>" of a parameter; `normal` when not scripted.
    std::string Parameter(const std::string& kind, const std::string& key, const std::string& normal) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values;  // "<name> <port>" -> value
    std::string m_alarms;
    std::map<std::string, std::deque<std::string>> m_replies;
};
