#!/usr/bin/env python3
"""The record-file writer in a process of its own, on a clock set by faketime (the monotonic clock
left real) or on a small disk of its own. Usage: record_writer_test.py <runner> <checker> [case...]

The runner records two nodes at 10 frames per second each for a given time; the checker is the
independent record-file checker. Cases: midnight, slot, clock_back, clock_forward, killed_1 to killed_4, full_disk (which
needs a user and mount namespace of its own: exits 77 when none can be made).
"""
import os
import random
import shutil
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files beside the sources
from test_cases import environment, run_cases

RUNNER, CHECKER = sys.argv[1], sys.argv[2]


def run(root, faketime, seconds, lag_ms=2000, payload=100, delay_ms=0, extra=None, prefix=(), host_folder=None):
    """Records into "C:\\DATA" below the machine root, or into `host_folder` given as a host path."""
    data = host_folder or os.path.join(root, "drive_c", "DATA")
    command = list(prefix)
    if faketime:
        command += ["faketime", "-f", faketime]
    command += [RUNNER, host_folder or "C:\\DATA", str(seconds), str(lag_ms), str(payload), str(delay_ms)]
    subprocess.run(command, env=environment(root, extra), check=True, timeout=seconds + 120)
    return data


def files(data):
    found = []
    for folder, _, names in os.walk(data):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), data))
    return sorted(found)


def checked(data):
    """The checker's data lines; fails when it refuses any file (a leftover temporary file too)."""
    result = subprocess.run([sys.executable, CHECKER, data], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("checker: " + result.stderr)
    return [line.split(" ") for line in result.stdout.splitlines()]


def log(root):
    text = ""
    for folder, _, names in os.walk(root):
        if os.path.basename(folder) == "log":
            for name in names:
                text += open(os.path.join(folder, name), encoding="latin-1").read()
    return text


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def midnight(root):
    """A start at 23:59:50: 23:59:55 lies in that day's folder and hour 23, midnight in the next
    day's folder and hour 00."""
    data = run(root, "@2024-07-10 23:59:50", 24)
    found = files(data)
    check("20240710/23/20240710235955000.ssa" in found, found)
    check("20240711/00/20240711000000000.ssa" in found, found)
    checked(data)


def slot(root):
    """A start at 12:00:07.300: the first file is the period [12:00:05, 12:00:10)."""
    data = run(root, "@2024-07-10 12:00:07", 10, delay_ms=300)
    found = files(data)
    check(found and found[0] == "20240710/12/20240710120005000.ssa", found)
    checked(data)


def host_path(root):
    """A record folder given as a host path: the day and hour folders are real folders below it,
    named as with a Windows-style folder."""
    data = run(root, "@2024-07-10 12:00:07", 10, host_folder=os.path.join(root, "host", "rec"))
    found = files(data)
    check(found and found[0] == "20240710/12/20240710120005000.ssa", found)
    checked(data)


def clock_jump(root, offset, hour_before, hour_after):
    stamp = os.path.join(root, "faketime")
    with open(stamp, "w") as f:
        f.write("+0\n")

    def jump():
        time.sleep(14)
        with open(stamp, "w") as f:
            f.write(offset + "\n")

    mover = threading.Thread(target=jump)
    mover.start()
    data = run(root, None, 30, extra={"FAKETIME_TIMESTAMP_FILE": stamp, "FAKETIME_NO_CACHE": "1",
                                      "LD_PRELOAD": preload()})
    mover.join()
    check("Detect change time" in log(root), "no clock change was seen")
    stored = checked(data)
    hours = sorted({line[0][8:10] for line in stored})
    check(hour_before in hours and hour_after in hours, "files of both clocks: %s" % hours)


def preload():
    for folder in ("/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/faketime", "/usr/local/lib/faketime"):
        path = os.path.join(folder, "libfaketimeMT.so.1")
        if os.path.exists(path):
            return path
    raise AssertionError("no faketime library")


def hour_of(offset_seconds):
    return time.strftime("%H", time.gmtime(time.time() + 7 + offset_seconds))


def clock_back(root):
    """The clock set back an hour: "Detect change time", and files go on for the new time; the
    checker finds no file that mixes times."""
    clock_jump(root, "-3600", hour_of(0), hour_of(-3600))


def clock_forward(root):
    """The clock set forward an hour: seen by the record-fixed date running far ahead."""
    clock_jump(root, "+3600", hour_of(0), hour_of(3600))


def full_disk(root):
    """A record folder on a 4 MiB tmpfs filled up mid-period: "fileWriteError", no file that is not
    whole, no temporary file left; recording resumes once the space is back."""
    if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
        print("no user and mount namespace can be made here")
        sys.exit(77)
    data = os.path.join(root, "drive_c", "DATA")
    os.makedirs(data)
    # Inside the namespace: the tmpfs on the record folder, nearly filled by a ballast file that goes
    # after 14 s; the run; then the checker over what lies on the tmpfs, its answer kept outside.
    script = ('mount -t tmpfs -o size=4m tmpfs "$1" && head -c 4100000 /dev/zero > "$1/ballast" && '
              '{ (sleep 14; rm -f "$1/ballast") & "$2" "C:\\DATA" 30 2000 5000 0; code=$?; wait; '
              'rm -f "$1/ballast"; "$3" "$4" "$1" > "$5/checked" 2>&1; echo $? > "$5/checked.code"; exit $code; }')
    subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", data, RUNNER, sys.executable, CHECKER, root],
                   env=environment(root, {}), check=True, timeout=150)
    text = log(root)
    check(text.count("/string/service/rec/fileWriteError") == 1, "fileWriteError once for the run:\n" + text)
    check("/string/service/rec/recStart" in text.split("/string/service/rec/fileWriteError")[1],
          "recording resumed")
    output = open(os.path.join(root, "checked")).read()
    check(open(os.path.join(root, "checked.code")).read().strip() == "0", "checker: " + output)
    check(len(output.splitlines()) > 0, "no file after the space came back")


def slot_name(start_ms):
    return time.strftime("%Y%m%d/%H/%Y%m%d%H%M%S", time.gmtime(start_ms // 1000)) + "000.ssa"


KILL_ROUNDS = 20
KILL_PARTS = 4


def killed(root, part):
    """Part `part` (1 to 4) of 20 times kill -9 at a random moment while 4 streams of 30 fps x 30 KB
    record: the checker accepts every file (a temporary file may stay), and every period that ended
    over 10 s before the kill has its file. The parts run as tests of their own, side by side; each
    takes its rounds' moments from the one sequence of all 20."""
    data = os.path.join(root, "drive_c", "DATA")
    chance = random.Random(19)
    waits = [chance.uniform(12, 18) for _ in range(KILL_ROUNDS)]
    size = KILL_ROUNDS // KILL_PARTS
    for round_number in range((part - 1) * size, part * size):
        process = subprocess.Popen([RUNNER, "C:\\DATA", "600", "2000", "30000", "0", "4", "3"],
                                   stdout=subprocess.PIPE, env=environment(root, {}), text=True)
        check(process.stdout.readline() == "started\n", "the runner did not start")
        started_ms = int(time.time() * 1000)
        time.sleep(waits[round_number])
        killed_ms = int(time.time() * 1000)
        process.kill()
        process.wait()
        result = subprocess.run([sys.executable, CHECKER, data, "--allow-temporary"], capture_output=True, text=True)
        check(result.returncode == 0, "round %d, checker: %s" % (round_number, result.stderr))
        found = set(files(data))
        start = (started_ms // 5000 + 1) * 5000
        while start + 5000 <= killed_ms - 10000:
            check(slot_name(start) in found, "round %d: no file of %s" % (round_number, slot_name(start)))
            start += 5000
        shutil.rmtree(data)


def killed_part(part):
    case = lambda root: killed(root, part)
    case.__name__ = "killed_%d" % part
    return case


CASES = {"midnight": midnight, "slot": slot, "clock_back": clock_back, "clock_forward": clock_forward,
         "full_disk": full_disk, "host_path": host_path}
CASES.update({"killed_%d" % part: killed_part(part) for part in range(1, KILL_PARTS + 1)})


def main():
    return run_cases([CASES[name] for name in sys.argv[3:] or CASES], "writer-")


if __name__ == "__main__":
    sys.exit(main())
