#pragma once

#include <string>
#include <string_view>

// The text a capture log entry shows for the head of a text packet: the bytes up to the first
// zero byte, cut to 2047; the value of every parameter whose name contains "pass", "pwd", "key",
// "auth" or "secret" in any case replaced by "***" (quoted values keep their quotes); then the
// first CR LF found at a position above 0 and the next one behind it each replaced by "$#", so
// that the packet line and the data attribute line show on one log line. Linear in the length.
std::string TarqCaptureText(std::string_view head);
