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

from machine import com_r7_unit, conf_folder, start_devices, write_discovery, write_values

SERVICE = "tarq.com.kq-r7"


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
    conf = conf_folder(root)
    devsim, devices = start_devices(build / "tools" / "devsim" / "tarq-devsim", args.units, root / "devsim.ports")
    program = None
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify_path = root / "notify.sock"
    try:
        write_discovery(root, {SERVICE: args.port})
        write_values(conf / "tarq_config.xml", "")
        write_values(conf / (SERVICE + "_config.xml"),
                     "<unitList>" + "".join(com_r7_unit(i, p, "camera%d" % i) for i, p in enumerate(devices)) +
                     "</unitList>")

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
