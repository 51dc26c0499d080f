#pragma once

// The lock-site codes that the transports log with a lock time-out, one table for all of them.
namespace tarq_transport {

inline constexpr int kExitCode = 6;
inline constexpr int kSetSocketCode = 10;
inline constexpr int kConnectCode = 11;
inline constexpr int kDisconnectCode = 12;
inline constexpr int kDisconnectActiveCode = 13;
inline constexpr int kInitSocketCode = 16;
inline constexpr int kCloseSocketCode = 17;
inline constexpr int kSendCode = 18;
inline constexpr int kEventLoopCode = 19;
inline constexpr int kReadEventCode = 20;
inline constexpr int kWriteEventCode = 21;
inline constexpr int kConnectEventCode = 22;
inline constexpr int kCloseEventCode = 23;
inline constexpr int kParseCode = 24;
inline constexpr int kCompleteCode = 25;
inline constexpr int kSendBufferCode = 26;
inline constexpr int kAfterSendCode = 31;
inline constexpr int kResetBufferCode = 32;
inline constexpr int kInitServerCode = 33;
inline constexpr int kReadEventServerCode = 34;
inline constexpr int kInitMulticastCode = 35;

}  // namespace tarq_transport
