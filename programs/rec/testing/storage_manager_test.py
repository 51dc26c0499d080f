#!/usr/bin/env python3
"""The storage manager on record folders built here, on a clock set by faketime (15 February 2024,
the monotonic clock left real, file times not faked). Usage: storage_manager_test.py <stepper executable>

Each case builds a tree below a machine root of its own, starts the stepper (which runs one
storage-manager step per "step" line) under faketime and checks the tree and the log after steps.
"""
import calendar
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
from test_cases import environment, run_cases

NOW = "2024-02-15 12:00:00"
NOW_SECONDS = calendar.timegm((2024, 2, 15, 12, 0, 0))
OLD = NOW_SECONDS - 40 * 86400


class Stepper:
    def __init__(self, root, save_period, delete_start, folder="C:\\DATA"):
        env = environment(root)
        self.root = root
        self.process = subprocess.Popen(
            ["faketime", "-f", "@" + NOW, sys.argv[1], folder, str(save_period), str(delete_start)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

    def step(self, count=1):
        for _ in range(count):
            self.process.stdin.write("step\n")
            self.process.stdin.flush()
            assert self.process.stdout.readline() == "done\n", "the stepper did not answer"

    def close(self):
        self.process.stdin.close()
        assert self.process.wait(60) == 0

    def log(self):
        text = ""
        for folder, _, files in os.walk(self.root):
            if os.path.basename(folder) == "log":
                for name in files:
                    text += open(os.path.join(folder, name), encoding="latin-1").read()
        return text


def make(path, mtime=OLD, folder=False):
    if folder:
        os.makedirs(path, exist_ok=True)
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x")
    os.utime(path, (mtime, mtime))


def listing(data):
    found = []
    for folder, folders, files in os.walk(data):
        for name in folders + files:
            found.append(os.path.relpath(os.path.join(folder, name), data))
    return sorted(found)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def age_rule(root):
    """savePeriod 30 on 15 February: 15 January goes, 10 files per step, then the hour, then the
    day; 16 January and the entries that are not day folders stay."""
    data = os.path.join(root, "drive_c", "DATA")
    for i in range(15):
        make(os.path.join(data, "20240115", "00", "20240115000%03d000.ssa" % i))
    for i in range(3):
        make(os.path.join(data, "20240115", "01", "20240115010%03d000.ssa" % i))
    make(os.path.join(data, "20240116", "00", "20240116000000000.ssa"))
    for name in ("abc", "2024031", "123456789"):
        make(os.path.join(data, name), folder=True)
    make(os.path.join(data, "abc", "20240101000000000.ssa"))
    stepper = Stepper(root, 30, 0)
    stepper.step()
    hour0 = sorted(os.listdir(os.path.join(data, "20240115", "00")))
    check(hour0 == ["20240115000%03d000.ssa" % i for i in range(10, 15)], "first step: the 10 oldest files: %s" % hour0)
    stepper.step()
    check(os.listdir(os.path.join(data, "20240115", "00")) == [], "second step: the rest of the hour")
    stepper.step()
    check(sorted(os.listdir(os.path.join(data, "20240115"))) == ["01"], "third step: the empty hour folder")
    stepper.step()
    check(os.listdir(os.path.join(data, "20240115", "01")) == [], "fourth step: the next hour's files")
    stepper.step(2)
    check(not os.path.exists(os.path.join(data, "20240115")), "the hour, then the day")
    stepper.step(3)
    stepper.close()
    check(listing(data) == ["123456789", "20240116", "20240116/00", "20240116/00/20240116000000000.ssa",
                            "2024031", "abc", "abc/20240101000000000.ssa"], "what stays: %s" % listing(data))
    check("Can't delete" not in stepper.log(), "nothing failed")


def failures_and_links(root):
    """An undeletable entry (a folder inside an hour folder) is logged once and skipped, its hour
    and day folders too; a link named like a day folder, or like an hour folder, leaves its target
    alone."""
    data = os.path.join(root, "drive_c", "DATA")
    target = os.path.join(root, "target")
    make(os.path.join(target, "00", "20240110000000000.ssa"))
    make(os.path.join(target, "20240111000000000.ssa"))
    os.makedirs(data)
    os.symlink(target, os.path.join(data, "20240110"))
    make(os.path.join(data, "20240111", "00", "20240111000000000.ssa"))
    os.symlink(target, os.path.join(data, "20240111", "01"))
    make(os.path.join(data, "20240112", "00", "stuck"), folder=True)
    make(os.path.join(data, "20240112", "00", "20240112000000000.ssa"))
    make(os.path.join(data, "20240112", "00", "20240112000005000.ssa"))
    make(os.path.join(data, "20240112", "01", "20240112010000000.ssa"))
    stepper = Stepper(root, 30, 0)
    stepper.step(12)
    stepper.close()
    log = stepper.log()
    check(sorted(listing(target)) == ["00", "00/20240110000000000.ssa", "20240111000000000.ssa"], "the target is whole")
    check(listing(os.path.join(data, "20240112")) == ["00", "00/stuck"], "all but the stuck entry went: %s"
          % listing(os.path.join(data, "20240112")))
    check(not os.path.exists(os.path.join(data, "20240111", "00")), "the day with a linked hour lost its real hour")
    check(log.count("Can't delete file: \tC:\\DATA\\20240112\\00\\stuck") == 1, "the stuck entry, once:\n" + log)
    check(log.count("RecStorageManagerWin::DeleteFiles can't delete\tC:\\DATA\\20240112\\00") == 1, "its hour, once")
    check(log.count("RecStorageManagerWin::DeleteFiles can't delete\tC:\\DATA\\20240111\\01") == 1, "the hour link, once")
    check(log.count("Can't delete folder :\tC:\\DATA\\20240110") == 1, "the day link, once")
    check(log.count("Can't delete folder :\tC:\\DATA\\20240112") == 1, "the stuck day, once")


def space_rule(root):
    """Free space at or below the threshold with only today's folder: today's oldest hour loses
    10 files per step; a file changed in the last 60 s stays, and so does its folder."""
    data = os.path.join(root, "drive_c", "DATA")
    for i in range(12):
        make(os.path.join(data, "20240215", "10", "20240215100%03d000.ssa" % i))
    make(os.path.join(data, "20240215", "11", "20240215115955000.ssa"), mtime=NOW_SECONDS - 10)
    stepper = Stepper(root, 30, 1 << 30)
    stepper.step()
    check(len(os.listdir(os.path.join(data, "20240215", "10"))) == 2, "10 files a step")
    stepper.step(4)
    stepper.close()
    check(listing(data) == ["20240215", "20240215/11", "20240215/11/20240215115955000.ssa"],
          "the recent file stays: %s" % listing(data))
    check("Can't delete" not in stepper.log(), "a recent file is no failure")


def host_path(root):
    """A record folder given as a host path: the old day goes file by file, then its hour, then
    itself, as below a Windows-style folder."""
    data = os.path.join(root, "host", "rec")
    for i in range(3):
        make(os.path.join(data, "20240115", "00", "20240115000%03d000.ssa" % i))
    make(os.path.join(data, "20240116", "00", "20240116000000000.ssa"))
    stepper = Stepper(root, 30, 0, folder=data)
    stepper.step()
    check(os.listdir(os.path.join(data, "20240115", "00")) == [], "first step: the hour's files")
    stepper.step(3)
    stepper.close()
    check(listing(data) == ["20240116", "20240116/00", "20240116/00/20240116000000000.ssa"],
          "the old day went: %s" % listing(data))
    check("Can't delete" not in stepper.log(), "nothing failed")


def linked_record_folder(root):
    """A record folder that is itself a link (to another disk, say): its old day goes as ever,
    while a link named like a day folder inside it still leaves its target alone."""
    target = os.path.join(root, "disk2", "rec")
    outside = os.path.join(root, "outside")
    for i in range(3):
        make(os.path.join(target, "20240115", "00", "20240115000%03d000.ssa" % i))
    make(os.path.join(target, "20240116", "00", "20240116000000000.ssa"))
    make(os.path.join(outside, "00", "20240101000000000.ssa"))
    os.symlink(outside, os.path.join(target, "20240101"))
    os.makedirs(os.path.join(root, "drive_c"))
    os.symlink(target, os.path.join(root, "drive_c", "DATA"))
    stepper = Stepper(root, 30, 0)
    stepper.step(6)
    stepper.close()
    check(listing(target) == ["20240101", "20240116", "20240116/00", "20240116/00/20240116000000000.ssa"],
          "the old day went through the link: %s" % listing(target))
    check(listing(outside) == ["00", "00/20240101000000000.ssa"], "the day link's target stayed")


def main():
    return run_cases([age_rule, failures_and_links, space_rule, host_path, linked_record_folder], "storage-")


if __name__ == "__main__":
    sys.exit(main())
