"""The machine the demos and the client's test run Tarq programs on: the folders below a machine
root, its values files, the discovery configuration, and programs run as their service manager
would run them, each under a notification socket of its own whose status reports are read here.
"""

import os
import pathlib
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def conf_folder(root):
    """"conf" of the configuration layers ("tarq_config.xml", "<service>_config.xml", discovery)."""
    return pathlib.Path(root) / "drive_c" / "Program Files" / "Korrin" / "Tarq" / "conf"


def setting_folder(root):
    """"conf" of the settings layers ("<service>_setting.xml")."""
    return pathlib.Path(root) / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "conf"


def log_folder(root):
    return pathlib.Path(root) / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "log"


def write_values(path, elements, mode=0o644):
    """A values file with these elements below "<values>", made with the file mode given."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(descriptor, "wb") as out:
        out.write(('<?xml version="1.0" encoding="Shift_JIS"?>\r\n<values>%s</values>\r\n' % elements).encode())


def long_value(name, value):
    return '<%s type="long" value="%d"/>' % (name, value)


def text_value(name, value):
    return '<%s value="%s"/>' % (name, value)


def write_discovery(root, ports):
    """The discovery configuration: each service (group 0, 127.0.0.1) on its port."""
    write_values(conf_folder(root) / "tarq.discovery_config.xml", "<serviceList>" + "".join(
        '<_service>%s%s%s%s</_service>' % (text_value("name", name), long_value("group", 0),
                                           text_value("ip", "127.0.0.1"), long_value("port", port))
        for name, port in sorted(ports.items())) + "</serviceList>")


# Ports are taken below the ephemeral range, as the system tests take theirs: a port the kernel
# handed out and took back could go to the next outgoing connection before its program binds it.
# Each call tries the next port of the range, so one run never gets a port twice.
FIRST_PORT = 20000
PORT_COUNT = 12000
_next_port = random.randrange(PORT_COUNT)


def free_port():
    """A loopback port free at the time of the call, one the calls before did not give."""
    global _next_port
    for _ in range(PORT_COUNT):
        port = FIRST_PORT + _next_port % PORT_COUNT
        _next_port += 1
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
                probe.listen(1)
            except OSError:
                continue
            return port
    raise ServiceError("no free loopback port from %d to %d" % (FIRST_PORT, FIRST_PORT + PORT_COUNT - 1))


class ServiceError(Exception):
    pass


class NotifySockets:
    """A private folder (mode 0700) for the notification sockets of the programs of one run."""

    def __init__(self):
        # Short and private: a socket path has a length limit, and only this user may send reports.
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="tarq-notify-"))

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Service:
    """One program run as a service: TARQ_ROOT, its own NOTIFY_SOCKET, a process group of its own
    (so that a Ctrl-C at the terminal reaches only the caller, which stops the programs in order)."""

    def __init__(self, name, executable, root, sockets):
        self.name = name
        self.executable = str(executable)
        self.root = str(root)
        self.process = None
        self.reports = []
        self._path = str(sockets.folder / (name + ".sock"))
        self._notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._notify.bind(self._path)
        self._environment = dict(os.environ, TARQ_ROOT=self.root, NOTIFY_SOCKET=self._path)

    def start(self, limit):
        """Starts the program and waits up to limit seconds for READY=1 with STATUS=running."""
        self.process = subprocess.Popen([self.executable], env=self._environment, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        report = self.wait_for(lambda r: r.get("STATUS") in ("running", "stopped"), limit)
        if report is None:
            raise ServiceError("%s reported no state within %d s" % (self.name, limit))
        if report.get("STATUS") != "running" or report.get("READY") != "1":
            raise ServiceError("%s did not start: it reported %s" % (self.name, report))

    def stop(self, limit):
        """SIGTERM, then waits for STATUS=stopped and the exit: the exit code (None when it hung and
        was killed, or never ran); the caller checks it."""
        if self.process is None:
            self._notify.close()
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.wait_for(lambda r: r.get("STATUS") == "stopped", limit)
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self._notify.close()

    def stopped_reported(self):
        return any(r.get("STATUS") == "stopped" for r in self.reports)

    def wait_for(self, wanted, limit):
        """Reads status reports for up to limit seconds: the first one wanted, else None (also when
        the program exits without sending it)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            self._notify.settimeout(0.2)
            try:
                datagram = self._notify.recv(4096)
            except socket.timeout:
                if self.process.poll() is not None:
                    return None
                continue
            report = dict(line.split("=", 1) for line in datagram.decode("latin-1").splitlines() if "=" in line)
            self.reports.append(report)
            if wanted(report):
                return report
        return None


def start_devices(devsim, units, ports_file, limit=10):
    """Starts tarq-devsim with the units (in a process group of its own) and reads its ports
    file: the process and, per unit, its ports by name ("http", "alarm", "video", ...)."""
    ports_file = pathlib.Path(ports_file)
    if ports_file.exists():
        ports_file.unlink()
    process = subprocess.Popen([str(devsim), "--units", str(units), "--ports-file", str(ports_file)],
                               stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + limit
    try:
        while not ports_file.exists():
            if time.monotonic() > deadline or process.poll() is not None:
                raise ServiceError("tarq-devsim wrote no ports file")
            time.sleep(0.05)
    except BaseException:
        process.kill()
        process.wait()
        raise
    found = []
    for line in ports_file.read_text().splitlines()[:units]:
        words = line.split()[2:]
        found.append({words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)})
    return process, found


def com_r7_unit(index, ports, name):
    """A "tarq.com.kq-r7" unit (id = index) on a simulated device's ports: alarm input 0 and the
    JPEG channel 0 named name, 10 frames a second."""
    return ('<unit%d type="long" value="%d">' % (index, index) + long_value("id", index) +
            text_value("ip", "127.0.0.1") + long_value("httpPort", ports["http"]) +
            long_value("alarmPort", ports["alarm"]) + long_value("jpegPort", ports["video"]) +
            long_value("g711Port", ports["g711"]) + long_value("g711InPort", ports["g711in"]) +
            '<userName value="admin"/><password value="tb-m6"/>'
            '<alarmChList><ch0>' + long_value("id", 0) + '<trigger value="motion"/>' +
            long_value("minInterval", 0) + '</ch0></alarmChList>'
            '<jpegChList><ch0>' + long_value("id", 0) + text_value("name", name) +
            long_value("framerate", 10) + '<framesize value="640x480"/></ch0></jpegChList>'
            '</unit%d>' % index)
