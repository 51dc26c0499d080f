#!/usr/bin/env python3
"""Runs tarq.com.kq-r7 against simulated devices (tarq-devsim) from a sample configuration.

Makes a machine root (a fresh temporary folder unless --root is given), starts tarq-devsim with
the given number of units, writes the discovery configuration and the program's configuration for
those units (one alarm input and one JPEG channel each), and runs the program as its service
manager would: under a notification socket of this script's own, whose status reports it prints.
Ctrl-C (or SIGTERM) stops the program, then the devices.
"""

import argparse
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import time

SERVICE = "tarq.com.kq-r7"


def write_values(path, elements):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(('<?xml version="1.0" encoding="Shift_JIS"?>\r\n<values>%s</values>\r\n' % elements).encode())


def long_value(name, value):
    return '<%s type="long" value="%d"/>' % (name, value)


def unit(index, ports):
    return ('<unit%d type="long" value="%d">' % (index, index) + long_value("id", index) +
            '<ip value="127.0.0.1"/>' + long_value("httpPort", ports["http"]) +
            long_value("alarmPort", ports["alarm"]) + long_value("jpegPort", ports["video"]) +
            long_value("g711Port", ports["g711"]) + long_value("g711InPort", ports["g711in"]) +
            '<userName value="admin"/><password value="tb-m6"/>'
            '<alarmChList><ch0>' + long_value("id", 0) + '<trigger value="motion"/>' +
            long_value("minInterval", 0) + '</ch0></alarmChList>'
            '<jpegChList><ch0>' + long_value("id", 0) + '<name value="camera%d"/>' % index +
            long_value("framerate", 10) + '<framesize value="640x480"/></ch0></jpegChList>'
            '</unit%d>' % index)


def read_ports(path, units):
    deadline = time.monotonic() + 10
    while not path.exists():
        if time.monotonic() > deadline:
            sys.exit("tarq-devsim wrote no ports file")
        time.sleep(0.05)
    found = []
    for line in path.read_text().splitlines()[:units]:
        words = line.split()[2:]
        found.append({words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)})
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/debug", help="the build folder (default build/debug)")
    parser.add_argument("--root", help="the machine root (default: a new temporary folder)")
    parser.add_argument("--port", type=int, default=8610, help="the program's listening port (default 8610)")
    parser.add_argument("--units", type=int, default=1, choices=range(1, 17), metavar="1-16",
                        help="simulated device units (default 1)")
    args = parser.parse_args()

    build = pathlib.Path(args.build).resolve()
    root = pathlib.Path(args.root).resolve() if args.root else pathlib.Path(tempfile.mkdtemp(prefix="tarq-"))
    conf = root / "drive_c" / "Program Files" / "Korrin" / "Tarq" / "conf"
    ports_file = root / "devsim.ports"
    if ports_file.exists():
        ports_file.unlink()

    devsim = subprocess.Popen([str(build / "tools" / "devsim" / "tarq-devsim"), "--units", str(args.units),
                               "--ports-file", str(ports_file)])
    program = None
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify_path = root / "notify.sock"
    try:
        devices = read_ports(ports_file, args.units)
        write_values(conf / "tarq.discovery_config.xml",
                     '<serviceList><_service><name value="%s"/>' % SERVICE + long_value("group", 0) +
                     '<ip value="127.0.0.1"/>' + long_value("port", args.port) + '</_service></serviceList>')
        write_values(conf / "tarq_config.xml", "")
        write_values(conf / (SERVICE + "_config.xml"),
                     "<unitList>" + "".join(unit(i, p) for i, p in enumerate(devices)) + "</unitList>")

        if notify_path.exists():
            notify_path.unlink()
        notify.bind(str(notify_path))
        notify.settimeout(1.0)
        environment = dict(os.environ, TARQ_ROOT=str(root), NOTIFY_SOCKET=str(notify_path))
        program = subprocess.Popen([str(build / "programs" / "com-r7" / SERVICE)], env=environment)
        stop = []
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signal_number, lambda *_: stop.append(True))
        print("%s on 127.0.0.1:%d, nodes %s[0]/unit[<0..%d>]/ch[0]; machine root %s; Ctrl-C stops" %
              (SERVICE, args.port, SERVICE, args.units - 1, root), flush=True)
        while not stop and program.poll() is None:
            try:
                report = dict(line.split("=", 1) for line in notify.recv(4096).decode().splitlines() if "=" in line)
                print("status:", report.get("STATUS", "?"), flush=True)
            except socket.timeout:
                pass
        return program.poll() or 0
    finally:
        if program is not None and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            program.wait(30)
        devsim.terminate()
        devsim.wait(10)
        notify.close()


if __name__ == "__main__":
    sys.exit(main())
