#!/usr/bin/env python3
"""Runs the whole system on loopback: two simulated devices and the six service programs.

Makes a machine root (a fresh temporary folder unless --root names one) with the default
configuration, starts tarq-devsim (two units), then tarq.com.kq-r7, tarq.rec, tarq.play,
tarq.schedule, tarq.database.lm300 and tarq.user, each as a service under a notification socket of
this script's own. It records for about 20 s (camera0 continuously, camera1 by a schedule item),
then through the packet client plays the first recorded period back, seeks and keeps the single
picture as a JPEG file, inserts an alarm and selects it, and checks a user's password (generated
here, kept only in its SHA-512-crypt form). It stops every service (SIGTERM; also on Ctrl-C),
checks the record files and the daily logs, and prints where everything is. Exit code 0 only when
every step answered as expected.
"""

import argparse
import datetime
import pathlib
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "client"))

import machine  # noqa: E402
import tarq_client  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
RECORD_FILE_CHECK = SOURCE / "programs" / "record" / "testing" / "record_file_check.py"
# Start order and each program's folder in the build tree.
PROGRAMS = [("tarq.com.kq-r7", "com-r7"), ("tarq.rec", "rec"), ("tarq.play", "play"),
            ("tarq.schedule", "schedule"), ("tarq.database.lm300", "database"), ("tarq.user", "user")]
DEVICE = "tarq.com.kq-r7"
CONTINUOUS = DEVICE + "[0]/unit[0]/ch[0]"
SCHEDULED = DEVICE + "[0]/unit[1]/ch[0]"
USER = "operator"
RECORD_SECONDS = 20
START_LIMIT = 120
STOP_LIMIT = 60


class Interrupted(Exception):
    pass


class StepFailed(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise StepFailed(what)


def time_text(seconds, utc):
    """The 17-digit time text of the moment: UTC, or local standard time (no daylight-saving
    shift), as the programs write their times."""
    moment = datetime.datetime.fromtimestamp(seconds if utc else seconds - time.timezone, datetime.timezone.utc)
    return moment.strftime("%Y%m%d%H%M%S") + "%03d" % (moment.microsecond // 1000)


def sha512_crypt(password):
    """The SHA-512-crypt form of the password (a fresh salt), made by openssl from standard input so
    that the password shows in no command line."""
    made = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), capture_output=True,
                          check=False)
    form = made.stdout.decode().strip()
    expect(made.returncode == 0 and form.startswith("$6$"), "openssl could not hash the password")
    return form


class System:
    def __init__(self, build, root):
        self.build = build
        self.root = root
        self.record_folder = root / "drive_c" / "records"
        self.snapshot = root / "snapshot.jpg"
        self.database_file = root / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "db" / "KQ-LM300_alarm.db"
        self.ports = {}
        self.sockets = machine.NotifySockets()
        self.devices = None
        self.services = []
        self.user_password = secrets.token_urlsafe(18)
        self.all_started = False

    def say(self, step, answer):
        print("%-10s %s" % (step + ":", answer), flush=True)

    # The default configuration.
    def configure(self, device_ports):
        for name, _ in PROGRAMS:
            self.ports[name] = machine.free_port()
        machine.write_discovery(self.root, self.ports)
        conf = machine.conf_folder(self.root)
        value, long_value = machine.text_value, machine.long_value
        # One base layer, read as written: a later layer merges list entries of one name.
        record_nodes = ("<_recNode>" + value("targetNode", CONTINUOUS) + value("dataType", "jpeg") +
                        long_value("contRecFramerate", 5) + "</_recNode>" +
                        "<_recNode>" + value("targetNode", SCHEDULED) + value("dataType", "jpeg") + "</_recNode>")
        machine.write_values(conf / "tarq_config.xml", '<common><name value="base"/></common>' +
                             value("recDir", "C:\\records") + value("dataDir", "C:\\records") +
                             "<recNodeList>" + record_nodes + "</recNodeList>")
        for name, _ in PROGRAMS:
            if name not in (DEVICE, "tarq.schedule"):
                machine.write_values(conf / (name + "_config.xml"), "")
        machine.write_values(conf / (DEVICE + "_config.xml"), "<unitList>" + "".join(
            machine.com_r7_unit(i, ports, "camera%d" % i) for i, ports in enumerate(device_ports)) + "</unitList>")
        # The whole day: 0:00 to 0:00 (midnight), every day of the year.
        machine.write_values(conf / "tarq.schedule_config.xml",
                             '<_class><schedule/></_class><scheduleList type="list" class="schedule"/>')
        settings = machine.setting_folder(self.root)
        machine.write_values(settings / "tarq.schedule_setting.xml",
                             '<scheduleList><schedule type="long" value="0">' +
                             value("targetNode", "tarq.rec[0]/" + SCHEDULED) + value("actionType", "rec") +
                             long_value("framerate", 5) + value("startTime", "0:00") + value("endTime", "0:00") +
                             value("termStart", "-") + value("termEnd", "-") + value("repeat", "all") +
                             "</schedule></scheduleList>")
        machine.write_values(settings / "tarq.user_setting.xml", "<userList><u1>" + value("name", USER) +
                             value("password", sha512_crypt(self.user_password)) + "</u1></userList>", mode=0o600)
        cameras = "".join("<camera>%s<live><video>%s</video><control>%s</control></live></camera>" %
                          (value("name", "camera%d" % i), value("targetNode", node), value("targetNode", node))
                          for i, node in enumerate((CONTINUOUS, SCHEDULED)))
        machine.write_values(conf / "tarq.camera.gh500_config.xml",
                             '<_class><camera/></_class><cameraList type="list" class="camera">' + cameras +
                             "</cameraList>")

    def start(self):
        self.devices, device_ports = machine.start_devices(self.build / "tools" / "devsim" / "tarq-devsim", 2,
                                                           self.root / "devsim.ports")
        self.configure(device_ports)
        self.say("devices", "tarq-devsim with 2 units, pid %d" % self.devices.pid)
        for name, folder in PROGRAMS:
            service = machine.Service(name, self.build / "programs" / folder / name, self.root, self.sockets)
            self.services.append(service)
            service.start(START_LIMIT)
            self.say("started", "%s on 127.0.0.1:%d (pid %d): READY, running" %
                     (name, self.ports[name], service.process.pid))
        self.all_started = True

    def recorded(self, allow_temporary):
        """What the record-file checker reads below the record folder: {(file, node): [times]}."""
        if not self.record_folder.is_dir():
            return None, "no record folder"
        argv = [sys.executable, str(RECORD_FILE_CHECK), str(self.record_folder)]
        if allow_temporary:
            argv.append("--allow-temporary")
        checked = subprocess.run(argv, capture_output=True, text=True, check=False)
        if checked.returncode != 0:
            return None, checked.stderr.strip()
        data = {}
        for line in checked.stdout.splitlines():
            file_name, node, when, _ = line.split(" ", 3)
            data.setdefault((file_name, node), []).append(when)
        return data, ""

    def record(self):
        time.sleep(RECORD_SECONDS)
        deadline = time.monotonic() + 60
        while True:
            data, fault = self.recorded(True)
            nodes = {node for _, node in data or {}}
            if data is not None and CONTINUOUS in nodes and SCHEDULED in nodes:
                break
            expect(time.monotonic() < deadline,
                   "after %d s the record folder holds no files of both cameras (%s)" %
                   (RECORD_SECONDS + 60, fault or "nodes: %s" % sorted(nodes)))
            time.sleep(1)
        files = sorted({name for name, _ in data})
        self.say("recorded", "%d record files in %s; %s: %d frames, %s (by schedule): %d frames" % (
            len(files), self.record_folder, CONTINUOUS, sum(len(t) for (_, n), t in data.items() if n == CONTINUOUS),
            SCHEDULED, sum(len(t) for (_, n), t in data.items() if n == SCHEDULED)))
        first = min(name for name, node in data if node == CONTINUOUS)
        return first[:17], sorted(data[(first, CONTINUOUS)])

    def play(self, period, recorded_times):
        port = self.ports["tarq.play"]
        with tarq_client.Connection(port) as control, tarq_client.Connection(port) as stream:
            started = control.ask("START", "control.play", [("node", "tarq.play[0]/sequencer")])
            expect(started.command == "OK.START", "playback START answered %s" % started.command)
            number = int(started.params.get("id", "-1"))
            bound = stream.ask("START", "stream.video.jpeg",
                               [("id", number), ("node", "tarq.play[0]/" + CONTINUOUS), ("rate", 30)])
            expect(bound.command == "OK.START", "stream START answered %s" % bound.command)
            played = control.ask("SET", "control.play", [("command", "play"), ("time", period), ("speed", 1),
                                                         ("direction", "forward")])
            expect(played.command == "OK.SET", "play answered %s" % played.command)
            frames = stream.frames(7.0)
            in_period = [f.params.get("time", "") for f in frames
                         if f.params.get("blank") != "true" and f.params.get("time", "") in recorded_times]
            # The stream's rate (30 a second) passes over a frame that follows another within 1/30 s.
            self.say("playback", "object %d played the period %s: %d of its %d recorded frames came back" %
                     (number, period, len(set(in_period)), len(recorded_times)))
            expect(len(set(in_period)) * 2 >= len(recorded_times) and in_period,
                   "playback gave %d of %d frames" % (len(set(in_period)), len(recorded_times)))

            paused = control.ask("SET", "control.play", [("command", "pause")])
            expect(paused.command == "OK.SET", "pause answered %s" % paused.command)
            stream.frames(1.0)  # frames sent before the pause
            target = recorded_times[len(recorded_times) // 2]
            sought = control.ask("SET", "control.play", [("command", "seek"), ("time", target)])
            expect(sought.command == "OK.SET", "seek answered %s" % sought.command)
            picture = stream.read(10.0)
            while picture.command != "DATA" or picture.params.get("blank") == "true":
                picture = stream.read(10.0)
            expect(picture.params.get("time") == target and picture.payload[:2] == b"\xff\xd8",
                   "the seek to %s gave no JPEG picture of that time (%r)" % (target, picture))
            self.snapshot.write_bytes(picture.payload)
            decoded = subprocess.run(["djpeg", "-outfile", "/dev/null", str(self.snapshot)], capture_output=True,
                                     check=False) if shutil.which("djpeg") else None
            expect(decoded is not None and decoded.returncode == 0, "djpeg did not decode the single picture")
            self.say("seek", "single picture at %s (sought %s): %d bytes, djpeg decodes it" %
                     (picture.params.get("time"), target, len(picture.payload)))
            stopped = control.ask("STOP", "control.play")
            expect(stopped.command == "OK.STOP", "playback STOP answered %s" % stopped.command)

    def alarm(self):
        now = time.time()
        utc = time_text(now, True)
        node = ("node", "tarq.database.lm300[0]")
        with tarq_client.Connection(self.ports["tarq.database.lm300"]) as database:
            expect(database.ask("START", "control.database", [node]).command == "OK.START",
                   "the database refused START")
            inserted = database.ask("EXECUTE", "control.database", [
                node, ("command", "insert"), ("AlarmNode", CONTINUOUS), ("LiveNode", CONTINUOUS), ("UTCTime", utc),
                ("LocalTime", time_text(now, False)), ("CameraName", "camera0"), ("AlarmString", "motion"),
                ("PreAlarmRecTime", 5), ("PostAlarmRecTime", 5)])
            expect(inserted.command == "OK.EXECUTE", "insert answered %s" % inserted.command)
            selected = database.ask("EXECUTE", "control.database", [
                node, ("command", "select"), ("strQueryID", "tarq-system"), ("strStartTime", utc),
                ("strEndTime", utc), ("strAlarmNode", CONTINUOUS)])
            rows = selected.params.get("NumOfResult")
            expect(selected.command == "OK.EXECUTE" and rows == "1" and utc.encode() in selected.payload,
                   "select answered %s with %s rows" % (selected.command, rows))
            self.say("alarm", "inserted an alarm of %s at %s (UTC); the select found %s row" % (CONTINUOUS, utc, rows))

    def user(self):
        node = ("node", "tarq.user[0]/user")
        with tarq_client.Connection(self.ports["tarq.user"]) as users:
            expect(users.ask("START", "control.user", [node]).command == "OK.START", "tarq.user refused START")
            answers = []
            for password, wanted in ((self.user_password, "OK.EXECUTE"), (secrets.token_urlsafe(18), "ERROR.EXECUTE")):
                reply = users.ask("EXECUTE", "control.user", [node, ("command", "authorization"), ("name", USER),
                                                              ("password", password)])
                answers.append(reply.command)
                expect(reply.command == wanted, "authorisation answered %s, not %s" % (reply.command, wanted))
            self.say("user", "%s: right password %s, wrong password %s" % (USER, answers[0], answers[1]))

    def stop(self):
        """Stops every service (last started first), then the devices: the faults seen."""
        faults = []
        for service in reversed(self.services):
            code = service.stop(STOP_LIMIT)
            if service.process is None:
                continue
            if code != 0 or not service.stopped_reported():
                faults.append("%s: exit %s, %s" % (service.name, "hung (killed)" if code is None else code,
                                                   "reported stopped" if service.stopped_reported()
                                                   else "never reported stopped"))
            else:
                print("stopped:   %s reported stopped and exited 0" % service.name, flush=True)
        if self.devices is not None and self.devices.poll() is None:
            self.devices.terminate()
            self.devices.wait(10)
        self.sockets.close()
        return faults

    def check_files(self):
        """After the stop: the record files, the daily logs and the database file: the faults seen."""
        faults = []
        data, fault = self.recorded(False)
        files = sorted(self.record_folder.rglob("*.ssa"))
        if data is None:
            faults.append("record files: %s" % fault)
        logs = sorted(p for p in machine.log_folder(self.root).glob("*.log")
                      if any(p.name.startswith(name + "-") for name, _ in PROGRAMS))
        for name, _ in PROGRAMS:
            if not any(p.name.startswith(name + "-") for p in logs):
                faults.append("%s wrote no daily log" % name)
        for log in logs:
            lines = [line for line in log.read_text(errors="replace").splitlines() if line.strip()]
            if not lines or "End Program." not in lines[-1]:
                faults.append("%s does not end with \"End Program.\"" % log)
        if not self.database_file.is_file():
            faults.append("no database file %s" % self.database_file)
        print("\nmachine root:  %s" % self.root)
        print("record folder: %s (%d record files, %s)" % (self.record_folder, len(files),
                                                           "all valid" if data is not None else "NOT valid"))
        print("snapshot:      %s" % (self.snapshot if self.snapshot.is_file() else "(none)"))
        print("database file: %s" % (self.database_file if self.database_file.is_file() else "(none)"))
        print("daily logs:\n" + "".join("  %s\n" % log for log in logs), end="")
        return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/debug", help="the build folder (default build/debug)")
    parser.add_argument("--root", help="the machine root, a new or empty folder (default: a new temporary folder)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    if args.root:
        root = pathlib.Path(args.root).resolve()
        if root.exists() and any(root.iterdir()):
            print("tarq system: the machine root %s is not empty" % root, file=sys.stderr)
            return 1
        root.mkdir(parents=True, exist_ok=True)
    else:
        root = pathlib.Path(tempfile.mkdtemp(prefix="tarq-system-"))

    def interrupt(*_):
        raise Interrupted()

    for signal_number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signal_number, interrupt)
    system = System(build, root)
    failure = None
    try:
        system.start()
        first_period, times = system.record()
        system.play(first_period, times)
        system.alarm()
        system.user()
    except Interrupted:
        failure = "interrupted by a signal"
    except (StepFailed, machine.ServiceError, tarq_client.ProtocolError, OSError) as error:
        failure = str(error)
    finally:
        # Stopping is not cut short by a further Ctrl-C.
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signal_number, signal.SIG_IGN)
        faults = system.stop()
    if system.all_started:
        faults += system.check_files()
    else:
        print("\nmachine root:  %s" % root)
    if failure:
        faults.insert(0, failure)
    if faults:
        print("\ntarq system FAILED:\n" + "".join("  %s\n" % fault for fault in faults), end="", file=sys.stderr)
        return 1
    print("\ntarq system: every step answered as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
