/*
 * Drives a simulated device over raw loopback sockets and checks the exact bytes and timing that
 * its HTTP, video, audio and serial ports give back. Each test makes its own Device, scripts any
 * fault through Control before the connection it is meant for, then sends a request and compares
 * the reply. Where the order of events matters, the port's transcript is read after the socket
 * exchange. The timing tests start their clock before the request goes out, so the measured span
 * includes the connection's reply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/ChildProcess.h"
#include "tests/system/testing/DevsimChild.h"

namespace {

using devsim_child::Device;

// The body stays empty when the header gives no Content-Length.
struct HttpReply {
    std::string header;
    std::string body;
};

// Opens a new connection for each request, so nothing carries over between calls except what the
// device itself remembers, such as reservations.
HttpReply Get(Device& device, const std::string& port, const std::string& target, bool authorised) {
    platform::Socket socket = device.Connect(port);
    std::string request = "GET /api/" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (authorised) request += "Authorization: Basic YWRtaW46dGItbTY=\r\n";  // admin:tb-m6
    raw_peer::SendAll(socket, request + "\r\n");
    HttpReply reply;
    reply.header = Device::ReadUntil(socket, "\r\n\r\n");
    const size_t length = reply.header.find("Content-Length: ");
    // The name, colon and space take 16 characters, and stoul stops at the carriage return:
    // "Content-Length: 19" yields 19, the size of "system.model=KQ-R7&".
    if (length != std::string::npos) {
        reply.body = raw_peer::RecvExactly(socket, std::stoul(reply.header.substr(length + 16)));
    }
    return reply;
}

// Without a line break find gives npos, and the whole text is returned.
std::string FirstLine(const std::string& header) { return header.substr(0, header.find("\r\n")); }

TEST(DevsimTest, TheHttpPortChecksBasicAuthorisationAndAnswersParameters) {
    Device device;
    // The rows run in order against one device: the second audio reservation is refused only
    // because the first was granted. That refusal is carried in the body, under a 200 status.
    const struct {
        std::string target;
        bool authorised;
        std::string status, body;
    } cases[] = {
        {"param?system.model", true, "HTTP/1.1 200 OK", "system.model=KQ-R7&"},
        {"param?system.model", false, "HTTP/1.1 401 Authorization Required", "401 Unauthorized"},
        {"param?a=1&b", true, "HTTP/1.1 200 OK", "a&200 OK\r\nb=0&"},
        {"receive?from=network&to=audio", true, "HTTP/1.1 200 OK", "200 OK"},
        {"receive?from=network&to=audio", true, "HTTP/1.1 200 OK", "403 Forbidden"},  // reserved already
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpReply reply = Get(device, "http", c.target, c.authorised);
        EXPECT_EQ(FirstLine(reply.header), c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    // Reservations are held by query, so the audio one granted above does not block this one.
    const HttpReply reservation = Get(device, "http", "receive?from=network&to=serial(1)", true);
    // The echo of the request is the header's last line.
    EXPECT_NE(reservation.header.find("\r\nx-kqr7_response: receive?from=network&to=serial(1)\r\n\r\n"),
              std::string::npos);
}

TEST(DevsimTest, VideoFramesAreChainedBySizeAndEachDecodes) {
    Device device;
    platform::Socket socket = device.Connect("video");
    raw_peer::SendAll(socket, "GET /api/video?input=1&framerate=30&framesize=vga HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(FirstLine(Device::ReadUntil(socket, "\r\n\r\n")), "HTTP/1.1 200 OK");
    const std::filesystem::path picture = std::filesystem::temp_directory_path() /
                                          ("devsim-frame-" + std::to_string(reinterpret_cast<uintptr_t>(&socket)));
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The size field covers offsets 40 to 50, so 51 bytes are the fewest that hold all of it.
        const std::string head = raw_peer::RecvExactly(socket, 51);
        // Stops here on a short read, since substr(40, 11) throws when fewer than 40 bytes
        // arrived.
        ASSERT_EQ(head.size(), 51u);
        EXPECT_EQ(head.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(head.substr(6, 4), "JFIF");
        EXPECT_EQ(head.substr(33, 4), "size");
        const size_t size = std::stoul(head.substr(40, 11));
        // The stated size counts the whole frame, including the 51 bytes already read; a wrong
        // size would shift the start of the next frame and fail its marker check.
        const std::string frame = head + raw_peer::RecvExactly(socket, size - 51);
        ASSERT_EQ(frame.size(), size);
        EXPECT_EQ(frame.substr(108, 9), "timestamp");
        EXPECT_EQ(frame.substr(size - 2), "\xFF\xD9");
        // The first pass compares with an empty string, so only the second and third show that the
        // picture changes.
        EXPECT_NE(frame, previous);
        previous = frame;
        std::ofstream(picture, std::ios::binary) << frame;
        EXPECT_EQ(platform::ChildProcess::Run({"/usr/bin/djpeg", "-outfile", "/dev/null", picture.string()}), 0);
    }
    std::filesystem::remove(picture);
}

// Asked for one frame a second, an unpaced stream sends five frames long before the fifth second.
TEST(DevsimTest, AnUnpacedStreamSendsFramesBackToBackWhateverTheRateAsked) {
    Device device;
    // Must come before the video request, so that the stream starts with pacing already off.
    ASSERT_EQ(device.Control("unpaced video on"), "OK\n");
    platform::Socket socket = device.Connect("video");
    const auto asked = std::chrono::steady_clock::now();
    raw_peer::SendAll(socket, "GET /api/video?input=1&framerate=1&framesize=vga HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(FirstLine(Device::ReadUntil(socket, "\r\n\r\n")), "HTTP/1.1 200 OK");
    for (int i = 0; i < 5; ++i) {
        const std::string head = raw_peer::RecvExactly(socket, 51);
        ASSERT_EQ(head.size(), 51u);
        const size_t size = std::stoul(head.substr(40, 11));
        ASSERT_EQ(raw_peer::RecvExactly(socket, size - 51).size(), size - 51);
    }
    // Paced at 1 a second, the fifth frame would come 4 s after the first.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(3500));
}

// The stamp is big-endian in bytes 8 to 11, which leaves 512 bytes after it in a 524-byte frame,
// the same number as the stamp step.
TEST(DevsimTest, AudioFramesCarryStampsFiveHundredTwelveApartAndNeverComeEarly) {
    Device device;
    platform::Socket socket = device.Connect("g711");
    const auto asked = std::chrono::steady_clock::now();
    raw_peer::SendAll(socket, "GET /api/audio?assured=1&lowdelay=0 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(FirstLine(Device::ReadUntil(socket, "\r\n\r\n")), "HTTP/1.1 200 OK");
    for (uint32_t i = 0; i < 5; ++i) {
        const std::string frame = raw_peer::RecvExactly(socket, 524);
        ASSERT_EQ(frame.size(), 524u);
        // Built from a list because a string literal would end at its first zero byte.
        const std::string header = {0, 0, 0, static_cast<char>(0x80), 0, 0, 2, 0};
        EXPECT_EQ(frame.substr(0, 8), header);
        // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the
        // higher bits. Frame 3 carries 00 00 06 00, which gives 6 << 8 = 1536 = 512 * 3.
        const uint32_t stamp = static_cast<uint32_t>(static_cast<uint8_t>(frame[8])) << 24 |
                               static_cast<uint32_t>(static_cast<uint8_t>(frame[9])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(frame[10])) << 8 |
                               static_cast<uint8_t>(frame[11]);
        EXPECT_EQ(stamp, 512 * i);
    }
    // The fifth frame is sent 4 × 64 ms after the first, which follows the request.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(256));
}

TEST(DevsimTest, AScriptedStatusIsAnsweredAndTheTranscriptRecordsTheClose) {
    Device device;
    EXPECT_EQ(device.Control("status video 401 Unauthorized"), "OK\n");
    // An unknown command is refused and leaves the scripted status in place, as the 401 below
    // shows.
    EXPECT_EQ(device.Control("bogus"), "ERR\n");
    platform::Socket socket = device.Connect("video");
    raw_peer::SendAll(socket, "GET /api/video?input=1&framerate=5&framesize=vga HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(FirstLine(Device::ReadUntil(socket, "\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
    socket.Shutdown(platform::ShutdownHow::kSend);
    EXPECT_TRUE(raw_peer::RecvExactly(socket, 1).empty());  // the device closes after the peer
    // Asked for only after the read has seen the end of the stream. The 1 is the connection
    // number; searching for it together with FIN keeps the "peer FIN" line from matching the
    // device's own close.
    const std::string transcript = device.Transcript("video");
    EXPECT_NE(transcript.find(" 1 open\n"), std::string::npos);
    EXPECT_NE(transcript.find(" 1 peer FIN\n"), std::string::npos);
    EXPECT_NE(transcript.find(" 1 FIN\n"), std::string::npos);
}

TEST(DevsimTest, TheSerialCameraKeepsItsPositionAndAnswersInquiriesWithIt) {
    Device device;
    // The doubled backslash sends the escape as text, for the device to turn into one byte. The
    // script is used up by the first command, and the second gets its normal reply.
    ASSERT_EQ(device.Control("reply serial2 \\x90"), "OK\n");
    platform::Socket socket = device.Connect("serial2");
    // Order matters: the second row sets a position and the third reads it back behind an A0 byte.
    // In the fourth, the leading A0 is the ack and the rest is an inquiry, answered with 00.
    // Strings with a zero byte need an explicit length, or they would be cut there.
    const struct {
        std::string command, reply;
    } cases[] = {
        {"\x85\x43\x04\x02\x19\x1F", std::string("\x90")},  // scripted: refused
        {"\x84\x43\x04\x0E\x08", "\xA0\x43\x04"},
        {"\x82\x03\x04", "\xA0\x84\x43\x04\x0E\x08"},
        {"\xA0\x82\x03\x02", std::string("\xA0\x83\x43\x02\x00", 5)},  // the ack has no reply
        {std::string("\x83\x45\x00\x1E", 4), std::string("\xA0\x45\x00", 3)},
    };
    for (const auto& c : cases) {
        raw_peer::SendAll(socket, c.command);
        EXPECT_EQ(raw_peer::RecvExactly(socket, c.reply.size()), c.reply);
    }
    const std::string transcript = device.Transcript("serial2");
    EXPECT_NE(transcript.find(" 1 serial 85 43 04 02 19 1F\n"), std::string::npos);
    EXPECT_NE(transcript.find(" 1 ack\n"), std::string::npos);
}

}  // namespace
