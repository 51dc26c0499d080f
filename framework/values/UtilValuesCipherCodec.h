#pragma once

#include <cstdint>
#include <string_view>

// The ".cfg" text form of a values-XML text: the text (up to its first zero byte)
// zero-padded to a multiple of 8 bytes, enciphered with Blowfish in CBC mode, written as
// standard Base64 with "=" padding and a line feed after every 64 characters (none after
// the last). Each 8-byte block is two 32-bit words in little-endian byte order, bytes 0
// to 3 the left word; that order is part of the format.
//
// The key is 1 to 56 bytes, the initialisation vector exactly 8; other lengths fail. The
// routines read only the bytes they are given, keep their state on the stack or in
// buffers of their own, and take time linear in the text; any thread may call them.

// The length of the ".cfg" text for a plain text of plainLength bytes; -1 for a negative
// length or a result beyond the int range.
int CipherEncodedSize(int plainLength);

// Writes the ".cfg" text of text[0, length) (cut at its first zero byte) into output
// followed by a zero byte; capacity must exceed CipherEncodedSize. 0 and *outLength set on
// success, -1 otherwise.
int CipherEncode(const uint8_t* text, int length, uint8_t* output, int capacity, int* outLength,
                 std::string_view key, std::string_view iv);

// Decodes a ".cfg" text into output followed by a zero byte. The deciphered length, zero
// padding included, must be a multiple of 8 and below capacity. 0 and *outLength set on
// success; -1 with output untouched otherwise.
int CipherDecode(const uint8_t* text, int length, uint8_t* output, int capacity, int* outLength,
                 std::string_view key, std::string_view iv);

// Base64 decoding that skips every byte outside the alphabet and "=": the kept length must
// be a multiple of 4 (else "ERR in decodeB64j\n" goes to standard output) and capacity at
// least three quarters of it. Each group of 4 gives 3 bytes ("=" counts as 0), of which
// the out length counts 1 when the group's third character is "=", 2 when only the fourth
// is, else 3. 0 on success, -1 otherwise.
int decodeB64j(uint8_t* output, int capacity, int* outLength, const uint8_t* text, int length);
