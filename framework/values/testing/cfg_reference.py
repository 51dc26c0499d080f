#!/usr/bin/env python3
"""An independent ".cfg" codec for the tests, on python3-cryptography's Blowfish.

usage: cfg_reference.py encode|decode KEY IV INPUT OUTPUT

encode: the text up to its first zero byte, zero-padded to 8 bytes, Blowfish in CBC mode
with each block taken as two little-endian 32-bit words, Base64 with a line feed after
every 64 characters. decode: the reverse (line ends ignored); the zero padding is kept.
"""
import base64
import sys
import warnings

warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def swap_words(block):
    """The library takes big-endian words; the file's words are little-endian."""
    return block[3::-1] + block[7:3:-1]


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def encode(key, iv, text):
    text = text.split(b"\0", 1)[0]
    text += b"\0" * (-len(text) % 8)
    cipher = Cipher(Blowfish(key), modes.ECB()).encryptor()
    previous, out = iv, b""
    for i in range(0, len(text), 8):
        previous = swap_words(cipher.update(swap_words(xor(text[i:i + 8], previous))))
        out += previous
    b64 = base64.b64encode(out)
    return b"\n".join(b64[i:i + 64] for i in range(0, len(b64), 64))


def decode(key, iv, text):
    data = base64.b64decode(text.replace(b"\r", b"").replace(b"\n", b""), validate=True)
    if len(data) % 8:
        raise ValueError("not a multiple of 8 bytes")
    cipher = Cipher(Blowfish(key), modes.ECB()).decryptor()
    previous, out = iv, b""
    for i in range(0, len(data), 8):
        block = data[i:i + 8]
        out += xor(swap_words(cipher.update(swap_words(block))), previous)
        previous = block
    return out


def main():
    command, key, iv, source, target = sys.argv[1:6]
    with open(source, "rb") as f:
        text = f.read()
    work = encode if command == "encode" else decode
    with open(target, "wb") as f:
        f.write(work(key.encode(), iv.encode(), text))


if __name__ == "__main__":
    main()
