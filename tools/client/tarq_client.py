#!/usr/bin/env python3
"""A client of the text-packet protocol that the Tarq services speak over TCP.

A request is the line 'SSP/1.0[/<session>] <command> <interface> {name=value}', then either an
empty line, or a data-attribute line (' length=<n>') with <n> payload bytes and an empty line. The
first request of a connection carries no session number; the server's first reply gives one, which
every later request of the connection carries. Replies and "DATA" frames have the same form.

As a command, sends one request and prints the reply (and the frames that follow, with --frames):
  tarq_client.py --port 8610 START control.event 'node="tarq.com.kq-r7[0]/unit[0]/ch[0]"'
Parameters are given as written on the wire: a text value in double quotes, a number without.
"""

import argparse
import re
import socket
import sys
import time

VERSION = "SSP/1.0"
# A parameter as the protocol writes it: a name, "=", then a quoted text or a bare word.
PARAMETER = re.compile(r'^[A-Za-z0-9_./\[\]-]+=("[^"\r\n]*"|[^"\s]*)$')


class ProtocolError(Exception):
    """The peer sent bytes that are not a packet, closed the connection, or did not answer in time."""


class Packet:
    """One packet as read: session number (None when the line has none), command, interface,
    parameters (quotes removed), data attributes and payload (bytes, b"" when none)."""

    def __init__(self, session, command, interface, params, attributes=None, payload=b""):
        self.session = session
        self.command = command
        self.interface = interface
        self.params = params
        self.attributes = attributes or {}
        self.payload = payload

    def __repr__(self):
        text = "%s %s %s" % (self.session, self.command, self.interface)
        text += "".join(" %s=%s" % item for item in self.params.items())
        return text + (" (%d payload bytes)" % len(self.payload) if self.payload else "")


def words(line):
    """The words of a packet line, split at blanks outside double quotes, quotes removed."""
    found, word, quoted, any_text = [], [], False, False
    for c in line:
        if c == '"':
            quoted, any_text = not quoted, True
        elif c == " " and not quoted:
            if any_text:
                found.append("".join(word))
            word, any_text = [], False
        else:
            word.append(c)
            any_text = True
    if quoted:
        raise ProtocolError("unbalanced quote in %r" % line[:200])
    if any_text:
        found.append("".join(word))
    return found


def named_values(items):
    values = {}
    for item in items:
        name, _, value = item.partition("=")
        values[name] = value
    return values


def text(value):
    """A text parameter value: in double quotes. The protocol has no escape for a quote or a line end."""
    value = str(value)
    if re.search(r'["\r\n]', value):
        raise ValueError("a text parameter cannot hold a double quote or a line end")
    return '"%s"' % value


def request_bytes(session, command, interface, params=(), payload=None):
    """The bytes of a request. params: words already written as the wire has them ('name="text"',
    'rate=5'), or (name, value) pairs, whose str values go in quotes and int values bare."""
    written = []
    for param in params:
        if isinstance(param, tuple):
            name, value = param
            param = "%s=%s" % (name, value if isinstance(value, int) else text(value))
        if not PARAMETER.match(param):
            raise ValueError("not a parameter: %r" % param)
        written.append(param)
    for word in (command, interface):
        if not re.match(r"^[A-Za-z0-9_.-]+$", word):
            raise ValueError("not a command or interface name: %r" % word)
    line = VERSION + ("" if session is None else "/%d" % session) + " " + " ".join([command, interface] + written)
    if payload is None:
        return (line + "\r\n\r\n").encode("latin-1")
    return (line + "\r\n length=%d\r\n" % len(payload)).encode("latin-1") + bytes(payload) + b"\r\n\r\n"


class Connection:
    """One TCP connection to a service, with its session number once the server gave one."""

    def __init__(self, port, host="127.0.0.1", timeout=10.0):
        self.session = None
        self.timeout = timeout
        self._buffer = b""
        self._socket = socket.create_connection((host, port), timeout=timeout)

    def close(self):
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def send(self, command, interface, params=(), payload=None):
        self._socket.sendall(request_bytes(self.session, command, interface, params, payload))

    def read(self, timeout=None):
        """The next packet; ProtocolError when none came within the time (default the connection's)."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        line_end = self._until(b"\r\n", 0, deadline)
        first = words(self._buffer[:line_end].decode("latin-1"))
        if len(first) < 3 or not first[0].startswith(VERSION):
            raise ProtocolError("not a packet line: %r" % self._buffer[:min(line_end, 200)])
        session = int(first[0][len(VERSION) + 1:]) if first[0].startswith(VERSION + "/") else None
        packet = Packet(session, first[1], first[2], named_values(first[3:]))
        self._have(line_end + 4, deadline)
        if self._buffer[line_end + 2:line_end + 4] == b"\r\n":
            self._buffer = self._buffer[line_end + 4:]
        else:
            attributes_end = self._until(b"\r\n", line_end + 2, deadline)
            packet.attributes = named_values(words(self._buffer[line_end + 2:attributes_end].decode("latin-1")))
            length = packet.attributes.get("length", "0")
            if not length.isdigit():
                raise ProtocolError("data length %r" % length)
            start = attributes_end + 2
            end = start + int(length)
            self._have(end + 4, deadline)
            if self._buffer[end:end + 4] != b"\r\n\r\n":
                raise ProtocolError("payload of %s bytes not followed by an empty line" % length)
            packet.payload = self._buffer[start:end]
            self._buffer = self._buffer[end + 4:]
        if self.session is None and packet.session is not None:
            self.session = packet.session
        return packet

    def ask(self, command, interface, params=(), payload=None, timeout=None):
        """Sends the request and answers the next packet that is not a "DATA" frame (a stream the
        session is bound to may push frames ahead of the reply)."""
        self.send(command, interface, params, payload)
        while True:
            packet = self.read(timeout)
            if packet.command != "DATA":
                return packet

    def frames(self, seconds):
        """The "DATA" packets that come within the seconds (other packets are passed over)."""
        found = []
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return found
            try:
                packet = self.read(left)
            except ProtocolError:
                if time.monotonic() < deadline:
                    raise
                return found
            if packet.command == "DATA":
                found.append(packet)

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise ProtocolError("no answer in time")
        self._socket.settimeout(left)
        try:
            chunk = self._socket.recv(65536)
        except socket.timeout:
            raise ProtocolError("no answer in time") from None
        if not chunk:
            raise ProtocolError("the server closed the connection")
        self._buffer += chunk

    def _have(self, size, deadline):
        while len(self._buffer) < size:
            self._fill(deadline)

    def _until(self, marker, start, deadline):
        while True:
            found = self._buffer.find(marker, start)
            if found >= 0:
                return found
            self._fill(deadline)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Sends one request to a Tarq service and prints what comes back.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the reply (default 10)")
    parser.add_argument("--payload-file", help="a file whose bytes go with the request as its data")
    parser.add_argument("--frames", type=float, default=0, metavar="SECONDS",
                        help="after the reply, print the DATA frames that come within these seconds")
    parser.add_argument("command")
    parser.add_argument("interface")
    parser.add_argument("params", nargs="*", help='parameters as written on the wire: name="text" or name=number')
    args = parser.parse_args(argv)
    payload = None
    if args.payload_file:
        with open(args.payload_file, "rb") as data:
            payload = data.read()
    try:
        with Connection(args.port, args.host, args.timeout) as connection:
            reply = connection.ask(args.command, args.interface, args.params, payload)
            print(reply)
            if reply.payload:
                sys.stdout.write(reply.payload.decode("latin-1") + "\n")
            for frame in connection.frames(args.frames) if args.frames > 0 else []:
                print(frame)
    except (OSError, ProtocolError, ValueError) as error:
        print("tarq_client: %s" % error, file=sys.stderr)
        return 1
    return 0 if reply.command.startswith("OK.") else 1


if __name__ == "__main__":
    sys.exit(main())
