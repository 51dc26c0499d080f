/*
 * Plays one network device on a set of TCP ports. Open gives each port a listener and a thread in
 * Serve, which hands every accepted connection that is not refused to a thread running that port's
 * handler. The handlers ask m_faults, which the control port fills, how to misbehave, and record
 * what they see and send in their port's transcript. The HTTP and G.711-in handlers also share the
 * set of reservations, under a lock of its own. The threads are detached and use the unit, so it
 * must outlive them.
 */
#include "tools/devsim/DevsimUnit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <set>

namespace {

// 512 samples at 8000 a second last 64 ms. The stamp counts samples, so it grows by 512 a frame.
constexpr int kG711PeriodMs = 64;
constexpr uint32_t kG711StampStep = 512;
// Twelve header bytes and 512 samples.
constexpr size_t kG711Block = 524;
constexpr size_t kHeaderLimit = 16384;
constexpr const char* kBoundary = "kqr7frame";
constexpr uint8_t kSerialAccepted = 0xA0;

std::string Base64(const std::string& text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make 24 bits and so four digits. A short last group is padded: "ab" becomes
    // "YWI=".
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) group |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < text.size()) group |= static_cast<uint8_t>(text[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// The request target after "GET /api/", up to the blank before the version.
std::string Target(const std::string& header) {
    const size_t start = header.find("GET /api/");
    if (start == std::string::npos) return {};
    // Nine characters: the length of "GET /api/".
    const size_t from = start + 9;
    const size_t end = header.find(' ', from);
    return header.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

int Parameter(const std::string& target, const std::string& name, int fallback) {
    const size_t at = target.find(name + "=");
    if (at == std::string::npos) return fallback;
    try {
        // The number ends at the first character that is no digit, so "framerate=5&x" gives 5.
        // Text without a number, or one too large, gives the fallback.
        return std::stoi(target.substr(at + name.size() + 1));
    } catch (...) {
        return fallback;
    }
}

std::string Reply(const std::string& status, const std::string& extra, const std::string& body, bool length = true) {
    // The extra text must be empty or whole lines ending in CRLF, because the empty line that ends
    // the header follows it directly.
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\n" +
           (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) + extra + "\r\n" +
           body;
}

bool GoodStream(const std::string& status) { return status == "200 OK" || status == "206 Partial Content"; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The bytes with CR, LF and backslash written as \r, \n and \\, other control bytes as \xHH.
std::string Escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be taken for control bytes below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The bytes as two-digit hexadecimal numbers with blanks between them.
std::string Hex(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        out += (out.empty() ? "" : " ") + std::string(hex);
    }
    return out;
}

// FNV-1a (64 bits) of the bytes, as 16 hexadecimal digits: names a frame in the transcript.
std::string Fingerprint(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

DevsimUnit::DevsimUnit(const Settings& settings, const DevsimFrames& frames) : m_settings(settings), m_frames(frames) {
    // Scripted as a default, so that the model has a value before a test sends its own "model"
    // command, which replaces this one.
    m_faults.Apply("model " + settings.model);
}

bool DevsimUnit::Open() {
    // The control port stands last on purpose: its handler reads m_ports without a lock, and by
    // the time its thread starts the map is complete. A port added behind it would break that.
    const std::pair<const char*, Handler> kinds[] = {
        {"http", &DevsimUnit::Http},       {"video", &DevsimUnit::Video},   {"g711", &DevsimUnit::G711},
        {"g711in", &DevsimUnit::G711In},   {"alarm", &DevsimUnit::Alarm},   {"serial1", &DevsimUnit::Serial},
        {"serial2", &DevsimUnit::Serial},  {"control", &DevsimUnit::Control},
    };
    for (const auto& [name, handler] : kinds) {
        auto port = std::make_unique<Port>();
        port->name = name;
        port->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port number stays 0, so the system picks a free one, and getsockname reads it back
        // into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (inet_pton(AF_INET, m_settings.address.c_str(), &address.sin_addr) != 1) return false;
        socklen_t length = sizeof address;
        if (port->listener < 0 || bind(port->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(port->listener, 16) != 0 ||
            getsockname(port->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        port->number = ntohs(address.sin_port);
        // The reference stays good after the move below, since only the pointer moves and the port
        // itself stays where it is.
        Port& served = *port;
        m_order.push_back(name);
        m_ports[name] = std::move(port);
        // The handler is captured by an initializer because C++17 does not let a lambda capture a
        // structured binding directly.
        std::thread([this, &served, handler = handler] { Serve(served, handler); }).detach();
    }
    return true;
}

// Ports come in the order they were opened, as in "http 40001 video 40002". Call it after Open.
std::string DevsimUnit::PortLine() const {
    std::string line;
    for (const std::string& name : m_order) {
        line += (line.empty() ? "" : " ") + name + " " + std::to_string(m_ports.at(name)->number);
    }
    return line;
}

void DevsimUnit::Serve(Port& port, Handler handler) {
    for (;;) {
        const int fd = accept4(port.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call, or a peer that gave up before it was accepted, must not end the
            // port. Any other error does.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Only this thread counts, so the number needs no lock here. It is copied for the handler,
        // as later connections raise the counter.
        const int connection = ++port.connections;
        port.transcript.Add(connection, "open");
        // The connection is accepted first and then closed, so the peer sees a connect that
        // succeeds and ends at once.
        if (m_faults.Flag("refuse", port.name)) {
            End(fd, port, connection, false);
            continue;
        }
        std::thread([this, fd, &port, handler, connection] { (this->*handler)(fd, port, connection); }).detach();
    }
}

// Sends all the bytes, over several sends if need be. False means the peer is gone; the socket is
// still open then and is the caller's to end.
bool DevsimUnit::Write(int fd, Port& port, int connection, const std::string& bytes, bool watchPeer) {
    const int pieces = m_faults.Number("pieces", port.name, 0);
    if (pieces > 0) {
        const int one = 1;
        // Without this the system may join small pieces into one segment, and the peer would not
        // see them apart.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // With "pieces" at 4, ten bytes go out as 4, 4 and 2.
        const size_t piece = pieces > 0 ? std::min(bytes.size() - done, static_cast<size_t>(pieces)) : bytes.size() - done;
        // Without MSG_NOSIGNAL, a send to a closed connection would raise SIGPIPE, which ends the
        // process by default.
        const ssize_t n = send(fd, bytes.data() + done, piece, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            port.transcript.Add(connection, errno == ECONNRESET ? "peer RST" : "peer gone");
            return false;
        }
        done += static_cast<size_t>(n);
        // Between pieces the peer's close is seen before a write runs into it.
        if (watchPeer && pieces > 0 && !Watch(fd, port, connection, std::chrono::steady_clock::now())) return false;
    }
    port.transcript.Add(connection, "out " + std::to_string(bytes.size()));
    return true;
}

// Reads one byte at a time, so that nothing behind the empty line is taken from the socket: a
// request that follows stays there for the next call. An empty result means that the peer closed
// or failed before the header was complete. At the size limit the bytes read so far are returned.
std::string DevsimUnit::ReadHeader(int fd, Port& port, int connection) {
    std::string header;
    char byte;
    while (header.size() < kHeaderLimit) {
        const ssize_t n = recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            port.transcript.Add(connection, n == 0 ? "peer FIN" : errno == ECONNRESET ? "peer RST" : "peer error");
            return {};
        }
        header.push_back(byte);
        if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    port.transcript.Add(connection, "in " + std::to_string(header.size()));
    port.transcript.Add(connection, "request " + Escaped(header));
    return header;
}

void DevsimUnit::End(int fd, Port& port, int connection, bool reset) {
    if (reset) {
        // Lingering for zero seconds makes close drop unsent data and send an RST instead of a
        // FIN.
        const linger abortive{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    port.transcript.Add(connection, reset ? "RST" : "FIN");
    close(fd);
}

bool DevsimUnit::SendHeader(int fd, Port& port, int connection, const std::string& header, const std::string& first) {
    const int delay = m_faults.Number("delay", port.name, 0);
    // The peer is watched meanwhile: a close it makes before the reply is seen when it comes.
    if (delay > 0 && !Watch(fd, port, connection, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay))) {
        End(fd, port, connection, false);
        return false;
    }
    // Taken before the write: a fault scripted once a reply was seen belongs to the next one.
    const bool reset = m_faults.Take("reset", port.name);
    // With both scripted, the reset goes first and the close stays for the next reply.
    const bool close = !reset && m_faults.Take("close", port.name);
    bool sent = true;
    if (m_faults.Flag("split", port.name)) {
        // A header of 101 bytes goes out as 50 bytes, then 51 with the first frame, if there is
        // one, behind them.
        const size_t half = header.size() / 2;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sent = Write(fd, port, connection, header.substr(0, half));
        SleepMs(50);  // the halves arrive as two reads
        sent = sent && Write(fd, port, connection, header.substr(half) + first);
    } else {
        sent = Write(fd, port, connection, header + first);
    }
    // Both faults come after the header was written, so the peer gets a reply and then loses the
    // connection.
    if (reset || close) {
        End(fd, port, connection, reset);
        return false;
    }
    return sent;
}

// Answers requests on one connection until the peer closes it. The order of the cases matters: a
// scripted reply goes before the check of the credentials, so it also answers a request that would
// get a 401.
void DevsimUnit::Http(int fd, Port& port, int connection) {
    for (;;) {
        const std::string header = ReadHeader(fd, port, connection);
        if (header.empty()) break;
        const std::string target = Target(header);
        std::string reply;
        const bool length = !m_faults.Flag("nolength", "http");
        const std::string expected = "Authorization: Basic " + Base64(m_settings.user + ":" + m_settings.password);
        if (m_faults.TakeReply("http", reply)) {
            // Scripted: sent as it stands.
        } else if (header.find(expected + "\r\n") == std::string::npos) {
            reply = Reply("401 Authorization Required", "WWW-Authenticate: Basic realm=\"device\"\r\n",
                          "401 Unauthorized");
        } else if (target.rfind("param?", 0) == 0) {
            std::string body;
            // Six characters: the length of "param?". The query "system.model&a=1&b" gives
            // "system.model=" with the model and "&", then "a&200 OK" with a line end, then "b=0&"
            // when nothing is scripted for a or b.
            size_t from = 6;
            while (from <= target.size()) {
                // The last item has no "&" behind it: find then gives npos, which the minimum
                // turns into the end of the target. The next start lies past the end and stops the
                // loop.
                const size_t end = std::min(target.find('&', from), target.size());
                const std::string item = target.substr(from, end - from);
                // A query answers key=value&, a set key&status and a line end.
                if (item == "system.model") {
                    body += "system.model=" + m_faults.Text("model") + "&";
                } else if (item.find('=') != std::string::npos) {
                    const std::string key = item.substr(0, item.find('='));
                    body += key + "&" + m_faults.Parameter("answer", key, "200 OK") + "\r\n";
                } else if (!item.empty()) {
                    body += item + "=" + m_faults.Parameter("value", item, "0") + "&";
                }
                from = end + 1;
            }
            reply = Reply(m_faults.Status("http", "200 OK"), "", body, length);
        } else if (target.rfind("receive?from=network", 0) == 0 || target.rfind("stop?to=serial(", 0) == 0) {
            bool granted = true;
            {
                // A reservation is kept under its query, such as "?from=network&to=serial(1)". A
                // stop for "serial(1)" finds it by that part, and is granted even when nothing was
                // reserved.
                const std::string key = target.substr(target.find('?'));
                if (target.rfind("stop?", 0) == 0) {
                    Unreserve(target.substr(target.find("serial(")));
                } else {
                    std::lock_guard<std::mutex> guard(m_reservationsLock);
                    // The insert fails when the same query is already reserved, which refuses the
                    // second one. A forbidden request is not entered at all, since the flag is
                    // tested first.
                    granted = !m_faults.Flag("forbid", "http") && m_reserved.insert(key).second;
                }
            }
            // The response header stands last, the status as the body.
            reply = Reply("200 OK", "x-kqr7_response: " + target + "\r\n", granted ? "200 OK" : "403 Forbidden");
        } else {
            reply = Reply("404 Not Found", "", "404 Not Found");
        }
        if (!SendHeader(fd, port, connection, reply, "")) return;
    }
    End(fd, port, connection, false);
}

void DevsimUnit::Video(int fd, Port& port, int connection) {
    const std::string request = ReadHeader(fd, port, connection);
    if (request.empty()) return End(fd, port, connection, false);
    const int rate = Parameter(Target(request), "framerate", 1);
    // A positive rate is frames a second, a negative one seconds a frame: 5 gives 200 ms, -5 gives
    // 5000 ms, and 0 gives one frame a second.
    const int pacedMs = rate > 0 ? 1000 / rate : rate < 0 ? -rate * 1000 : 1000;
    const int intervalMs = m_faults.Flag("unpaced", "video") ? 0 : pacedMs;
    const std::string status = m_faults.Status("video", "200 OK");
    if (!GoodStream(status)) {
        // Then waits for the session's own close, so that the transcript shows how it closed.
        if (SendHeader(fd, port, connection, Reply(status, "", ""), "")) {
            ReadHeader(fd, port, connection);
            End(fd, port, connection, false);
        }
        return;
    }
    const bool multipart = m_faults.Text("multipart") == "on";
    const std::string header = "HTTP/1.1 " + status + "\r\nContent-Type: " +
                               (multipart ? std::string("multipart/x-mixed-replace; boundary=") + kBoundary
                                          : std::string("image/jpeg")) +
                               "\r\n\r\n";
    uint64_t counter = 0;
    // Every frame goes through here, whether joined, paired or in a burst, so the counter numbers
    // them without gaps. The size and end faults are read for each frame and so act on a running
    // stream.
    auto nextFrame = [&] {
        const std::string sizeText = m_faults.Text("size");
        // A negative field makes JpegFrame write the true size.
        int sizeField = -1;
        if (!sizeText.empty() && sizeText != "off") sizeField = std::atoi(sizeText.c_str());
        std::string frame = m_frames.JpegFrame(counter++, sizeField, m_faults.Text("endcode") == "bad");
        // Noted before the multipart wrapping, so size and fingerprint are those of the JPEG
        // alone.
        port.transcript.Add(connection, "frame " + std::to_string(frame.size()) + " " + Fingerprint(frame));
        if (multipart) {
            frame = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(frame.size()) + "\r\n\r\n" + frame + "\r\n";
        }
        return frame;
    };
    const bool join = m_faults.Flag("join", "video");
    // A joined frame is already counted when the loop starts, so it is part of the "frames" limit.
    if (!SendHeader(fd, port, connection, header, join ? nextFrame() : "")) return;
    // 0 means no limit.
    const uint64_t limit = static_cast<uint64_t>(std::max(0, m_faults.Number("frames", "video", 0)));
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        if (m_faults.Take("drop", "video")) return End(fd, port, connection, true);
        if (limit > 0 && counter >= limit) {
            // Each round waits a second at most; the loop ends when the peer closes.
            while (Watch(fd, port, connection, std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
            }
            break;
        }
        std::string frames = nextFrame();
        if (m_faults.Flag("pair", "video")) frames += nextFrame();
        // One frame is there already, so a burst of 3 adds two. Without a burst the start is -1
        // and nothing is added.
        for (int extra = m_faults.TakeNumber("burst", "video") - 1; extra > 0; --extra) frames += nextFrame();
        if (!Write(fd, port, connection, frames, true)) break;
        // Counted from the last due time and not from now, so a late write does not slow the
        // stream: the next waits are shorter.
        due += std::chrono::milliseconds(intervalMs);
        if (!Watch(fd, port, connection, due)) break;
    }
    End(fd, port, connection, false);
}

// Waits until the given time while it reads and notes whatever the peer sends. True when the time
// came, false when the peer closed or failed; the socket stays open in both cases.
bool DevsimUnit::Watch(int fd, Port& port, int connection, std::chrono::steady_clock::time_point until) {
    for (;;) {
        // Whole milliseconds: less than one left counts as 0. The socket is then still polled once
        // without waiting, so a close that is already there is not missed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
            if (left.count() <= 0) return true;
            continue;
        }
        char bytes[4096];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            port.transcript.Add(connection, n == 0 ? "peer FIN" : errno == ECONNRESET ? "peer RST" : "peer error");
            return false;
        }
        port.transcript.Add(connection, "in " + std::to_string(n));
    }
}

void DevsimUnit::G711(int fd, Port& port, int connection) {
    if (ReadHeader(fd, port, connection).empty()) return End(fd, port, connection, false);
    const std::string status = m_faults.Status("g711", "200 OK");
    if (!SendHeader(fd, port, connection, "HTTP/1.1 " + status + "\r\nContent-Type: audio/basic\r\n\r\n", "")) return;
    uint32_t stamp = 0;
    size_t offset = 0;
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        const std::string insert = m_faults.TakeText("g711insert");
        std::string extra;
        if (insert.rfind("junk ", 0) == 0) {
            // The number starts behind the five characters of "junk ".
            extra.assign(static_cast<size_t>(std::max(0, std::atoi(insert.c_str() + 5))), '\x55');
        } else if (insert == "cut") {
            // The length is given because the text holds zero bytes and would otherwise end at the
            // first one.
            extra = std::string("\0\0\0\x80\0\0", 6);
        } else if (insert == "len500") {
            // 01 F4 is 500, and as many bytes follow the twelve of the header, so the frame is
            // whole except for its unusual length.
            extra = std::string("\0\0\0\x80\0\0\x01\xF4\0\0\0\0", 12) + std::string(500, '\x7F');
        }
        due += std::chrono::milliseconds(kG711PeriodMs);
        if (m_faults.Flag("silent", "g711")) {
            // Connected, but no audio: only the peer's close ends it.
            if (!Watch(fd, port, connection, due)) break;
            continue;
        }
        if (!Write(fd, port, connection, extra + m_frames.G711Frame(stamp, offset))) break;
        // After "stampjump 100" the next stamp is 612 higher instead of 512. The empty port
        // matches the key Apply stores it under. The tone's offset moves on evenly, so only the
        // stamp shows the jump.
        stamp += kG711StampStep + static_cast<uint32_t>(m_faults.TakeNumber("stampjump", ""));
        offset += 512;
        std::this_thread::sleep_until(due);
    }
    End(fd, port, connection, false);
}

void DevsimUnit::G711In(int fd, Port& port, int connection) {
    std::string block;
    char buffer[kG711Block];
    for (;;) {
        // Asks for no more than the current block still lacks, so a block never holds bytes of the
        // next one.
        const ssize_t n = recv(fd, buffer, sizeof buffer - block.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            port.transcript.Add(connection, n == 0 ? "peer FIN" : "peer RST");
            break;
        }
        block.append(buffer, static_cast<size_t>(n));
        if (block.size() < kG711Block) continue;
        // The start code and the length 512, which is 02 00. A block with another header is noted
        // as bad and the connection goes on.
        static const char kHeader[] = {0, 0, 0, static_cast<char>(0x80), 0, 0, 2, 0};
        const bool good = std::memcmp(block.data(), kHeader, sizeof kHeader) == 0;
        // Each byte goes through uint8_t first, or those from 0x80 up could spread their sign over
        // the higher bits. 00 00 02 00 gives 512.
        const uint32_t stamp = static_cast<uint32_t>(static_cast<uint8_t>(block[8])) << 24 |
                               static_cast<uint32_t>(static_cast<uint8_t>(block[9])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(block[10])) << 8 |
                               static_cast<uint8_t>(block[11]);
        port.transcript.Add(connection, std::string(good ? "block ok " : "block bad ") + std::to_string(stamp));
        block.clear();
        const int reply = m_faults.TakeNumber("echo", "g711in");
        if (reply > 0 && !Write(fd, port, connection, std::string(static_cast<size_t>(reply), '\x01'))) break;
    }
    // The end of the audio connection frees its reservation, so that the same request is granted
    // again.
    Unreserve("to=audio");
    End(fd, port, connection, false);
}

// Drops every reservation whose query contains the text, and does nothing when none does. It takes
// the lock itself, so a caller must not hold it.
void DevsimUnit::Unreserve(const std::string& target) {
    std::lock_guard<std::mutex> guard(m_reservationsLock);
    for (auto it = m_reserved.begin(); it != m_reserved.end();) {
        it = it->find(target) != std::string::npos ? m_reserved.erase(it) : std::next(it);
    }
}

void DevsimUnit::Alarm(int fd, Port& port, int connection) {
    if (!Write(fd, port, connection, "alarm1=off\r\nmotion1=off\r\n\r\n")) return End(fd, port, connection, false);
    // The first block is out by now. After "close alarm 2" two connections end here and the third
    // stays.
    if (m_faults.TakeCount("close", "alarm")) return End(fd, port, connection, false);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each cut is a write of its own
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        // The wait is also the pace at which alarms are fetched: a scripted one goes out after
        // about 100 ms at most.
        if (poll(&watch, 1, 100) > 0) {
            char bytes[256];
            const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0) {
                port.transcript.Add(connection, n == 0 ? "peer FIN" : "peer RST");
                break;
            }
            port.transcript.Add(connection, "in " + std::to_string(n));
        }
        // This empties the shared text, so with several alarm connections only one of them sends a
        // given block.
        const std::string alarms = m_faults.TakeAlarm();
        bool sent = true;
        for (size_t from = 0; sent && from < alarms.size();) {
            // "a|b" is sent as "a" and, after the pause, "b"; the mark itself is not sent.
            const size_t cut = std::min(alarms.find('|', from), alarms.size());
            if (from > 0) SleepMs(50);  // the pieces arrive as reads of their own
            sent = Write(fd, port, connection, alarms.substr(from, cut - from));
            from = cut + 1;
        }
        if (!sent) break;
    }
    End(fd, port, connection, false);
}

void DevsimUnit::Serial(int fd, Port& port, int connection) {
    // The camera keeps, in its own units, the pan (04), tilt (05) and zoom (02) it was last set to.
    std::map<uint8_t, int> position;
    // Holds bytes until a message is complete, since one read may bring part of a message or
    // several at once.
    std::string received;
    for (;;) {
        char bytes[256];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            port.transcript.Add(connection, n == 0 ? "peer FIN" : "peer RST");
            break;
        }
        received.append(bytes, static_cast<size_t>(n));
        bool open = true;
        while (open && !received.empty()) {
            const auto first = static_cast<uint8_t>(received[0]);
            // Tested before the length, because 0xA0 would otherwise pass for a message of 32 more
            // bytes.
            if (first == kSerialAccepted) {
                port.transcript.Add(connection, "ack");
                received.erase(0, 1);
                continue;
            }
            // A message: its length byte 0x80 + N, then N bytes (group, command, values).
            const size_t length = first > 0x80 ? 1u + (first - 0x80u) : 1u;
            // The rest is still to come; the bytes stay for the next read.
            if (received.size() < length) break;
            const std::string message = received.substr(0, length);
            received.erase(0, length);
            port.transcript.Add(connection, "serial " + Hex(message));
            if (message.size() < 3) continue;
            const auto group = static_cast<uint8_t>(message[1]);
            const auto command = static_cast<uint8_t>(message[2]);
            std::string reply;
            if (m_faults.TakeReply(port.name, reply)) {
                // Scripted: sent as it stands.
            } else if (group == 0x03) {
                // An inquiry: the value in 7-bit groups behind its length byte and the echo.
                const int value = position[command];
                std::string digits;
                // The highest digit ends up first: 300 gives 2C, then 02 in front of it. A value
                // of 0 still gives one digit.
                for (int rest = value; digits.empty() || rest > 0; rest /= 128) digits.insert(0, 1, static_cast<char>(rest % 128));
                // The length covers the two echo bytes and the digits: with two digits it is 0x84.
                reply = std::string{static_cast<char>(kSerialAccepted), static_cast<char>(0x82 + digits.size()), 0x43,
                                    static_cast<char>(command)} +
                        digits;
            } else {
                if (group == 0x43) {
                    int value = 0;
                    // The reverse of the inquiry's digits: 02 2C gives 2 * 128 + 44 = 300.
                    for (size_t i = 3; i < message.size(); ++i) value = value * 128 + static_cast<uint8_t>(message[i]);
                    position[command] = value;
                }
                reply = {static_cast<char>(kSerialAccepted), static_cast<char>(group), static_cast<char>(command)};
            }
            open = Write(fd, port, connection, reply);
            // Taken after the reply is out, so the peer gets its answer before the close.
            if (open && m_faults.Take("close", port.name)) return End(fd, port, connection, false);
        }
        if (!open) break;
    }
    End(fd, port, connection, false);
}

bool DevsimUnit::SendDatagram(int toPort, const std::string& payload) const {
    // Text that atoi cannot read arrives as 0 and is refused here.
    if (toPort < 1 || toPort > 65535) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to the unit's address makes it the sender the receiver sees. The steps stop at the
    // first failure, and the socket is closed either way.
    const bool sent = inet_pton(AF_INET, m_settings.address.c_str(), &from.sin_addr) == 1 &&
                      bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                      sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                          static_cast<ssize_t>(payload.size());
    close(fd);
    return sent;
}

// Each line gets an answer once it has been carried out, so a test that has read "OK" knows that
// its fault is in place. A last line without a line end is dropped.
void DevsimUnit::Control(int fd, Port& port, int connection) {
    std::string line;
    char byte;
    while (recv(fd, &byte, 1, 0) == 1) {
        if (byte != '\n') {
            line.push_back(byte);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer;
        if (line.rfind("datagram ", 0) == 0) {
            const std::string rest = line.substr(9);
            const size_t blank = rest.find(' ');
            // Without a blank there is no text to send, and the answer is "ERR".
            const bool sent = blank != std::string::npos &&
                              SendDatagram(std::atoi(rest.substr(0, blank).c_str()), DevsimFaults::Decode(rest.substr(blank + 1)));
            answer = sent ? "OK\n" : "ERR\n";
        } else if (line.rfind("transcript ", 0) == 0) {
            const auto found = m_ports.find(line.substr(11));
            // A transcript may have any number of lines, so "END" marks where it stops. An unknown
            // port gives "END" alone.
            answer = (found == m_ports.end() ? std::string() : found->second->transcript.Lines()) + "END\n";
        } else {
            answer = m_faults.Apply(line) ? "OK\n" : "ERR\n";
        }
        line.clear();
        if (!Write(fd, port, connection, answer)) break;
    }
    End(fd, port, connection, false);
}
