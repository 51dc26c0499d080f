#!/usr/bin/env python3
"""Checks every record file below a record folder against the record-file format, on its own.

Usage: record_file_check.py <record folder> [--allow-temporary]

Every entry below the folder must be a day folder (8 digits) holding hour folders (2 digits)
holding record files named after their period start (17 digits + ".ssa") whose day and hour are
those of the folders. Each file must hold a 4096-byte header area (header text, then zero bytes),
an index of "<node>,<time>,<size>,<offset> " entries and the data behind it, all agreeing: dataNum
entries, dataStartAddress = 4096 + index length, offsets = running sums, the file ending with the
last datum, first/last data time = smallest/largest time, every time inside [start, start + 5 s),
nodes ascending, times strictly ascending within a node, and every datum a packet line, a
data-attribute line and exactly "length" payload bytes.

With --allow-temporary, a file "<17 digits>.tmp" (a file being written when its writer was killed)
is passed over; without it, it is a fault like any other stray entry.

Prints one line per datum: <file name> <node> <time> <payload as hex>, and exits 0; on the first
fault prints it to standard error and exits 1.
"""
import datetime
import os
import re
import sys

LEGEND = b"#version,dataNum,dataStartAddress,firstDataTime,lastDataTime#"
TIME = re.compile(rb"^[0-9]{17}$")
NUMBER = re.compile(rb"^[0-9]+$")


class Fault(Exception):
    pass


def to_ms(text):
    t = text.decode()
    when = datetime.datetime(int(t[0:4]), int(t[4:6]), int(t[6:8]), int(t[8:10]), int(t[10:12]), int(t[12:14]))
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp()) * 1000 + int(t[14:17])


def check_datum(name, datum):
    first_end = datum.find(b"\r\n")
    if first_end < 0:
        raise Fault(f"{name}: datum without a packet line")
    line = datum[:first_end]
    if not re.match(rb"^SSP/1\.0(/[0-9]+)? DATA stream\.[A-Za-z0-9.]+( |$)", line):
        raise Fault(f"{name}: packet line {line[:80]!r}")
    second_end = datum.find(b"\r\n", first_end + 2)
    if second_end < 0:
        raise Fault(f"{name}: datum without a data-attribute line")
    attributes = datum[first_end + 2:second_end]
    found = re.search(rb"(^| )length=([0-9]+)( |$)", attributes)
    if not found:
        raise Fault(f"{name}: no length attribute in {attributes!r}")
    payload = datum[second_end + 2:]
    if len(payload) != int(found.group(2)):
        raise Fault(f"{name}: length {int(found.group(2))} but {len(payload)} payload bytes")
    if len(payload) < 1 or second_end + 2 > 2048:
        raise Fault(f"{name}: header part or payload out of range")
    return payload


def check_file(path, day, hour, lines):
    name = os.path.basename(path)
    if not re.match(r"^[0-9]{17}\.ssa$", name):
        raise Fault(f"{path}: not a record file name")
    start = name[:17].encode()
    if start[0:8].decode() != day or start[8:10].decode() != hour:
        raise Fault(f"{path}: not in the folders of its period start")
    if to_ms(start) % 5000 != 0:
        raise Fault(f"{path}: period start not on a five-second slot")
    data = open(path, "rb").read()
    if len(data) < 4096:
        raise Fault(f"{path}: shorter than the header area")
    area = data[:4096]
    text_end = area.find(b"\0")
    if text_end < 0:
        raise Fault(f"{path}: header text without end")
    if area[text_end:] != b"\0" * (4096 - text_end):
        raise Fault(f"{path}: header area not zero after the text")
    fields = area[:text_end].split(b",", 5)
    if len(fields) != 6 or fields[0] != b"version1.0" or fields[5] != LEGEND:
        raise Fault(f"{path}: header {area[:text_end]!r}")
    if not NUMBER.match(fields[1]) or not NUMBER.match(fields[2]) or not TIME.match(fields[3]) or not TIME.match(fields[4]):
        raise Fault(f"{path}: header fields {fields[:5]!r}")
    count, data_start = int(fields[1]), int(fields[2])
    if data_start < 4096 or data_start > len(data):
        raise Fault(f"{path}: dataStartAddress {data_start}")
    index = data[4096:data_start]
    if index and not index.endswith(b" "):
        raise Fault(f"{path}: index does not end with a blank")
    entries = index[:-1].split(b" ") if index else []
    if len(entries) != count or count < 1:
        raise Fault(f"{path}: dataNum {count}, {len(entries)} entries")
    offset = 0
    times = []
    previous = None
    for entry in entries:
        parts = entry.split(b",")
        if len(parts) != 4:
            raise Fault(f"{path}: entry {entry[:80]!r}")
        node, time, size, at = parts
        if any(c in node for c in b", \r\n\0") or not TIME.match(time) or not NUMBER.match(size) or not NUMBER.match(at):
            raise Fault(f"{path}: entry fields {entry[:80]!r}")
        size, at = int(size), int(at)
        if at != offset or size < 1 or size > 4194304:
            raise Fault(f"{path}: entry {entry[:80]!r} at offset {offset}")
        if previous is not None:
            if node < previous[0] or (node == previous[0] and time <= previous[1]):
                raise Fault(f"{path}: entry {entry[:80]!r} out of order")
        if not 0 <= to_ms(time) - to_ms(start) < 5000:
            raise Fault(f"{path}: time {time!r} outside the period")
        previous = (node, time)
        times.append(time)
        datum = data[data_start + at:data_start + at + size]
        payload = check_datum(path, datum)
        lines.append(f"{name} {node.decode('latin-1')} {time.decode()} {payload.hex()}")
        offset += size
    if data_start + offset != len(data):
        raise Fault(f"{path}: {len(data)} bytes, the index accounts for {data_start + offset}")
    if fields[3] != min(times) or fields[4] != max(times):
        raise Fault(f"{path}: first/last data time {fields[3]!r}/{fields[4]!r}")


def main():
    root = sys.argv[1]
    allow_temporary = "--allow-temporary" in sys.argv[2:]
    lines = []
    try:
        for day in sorted(os.listdir(root)):
            day_path = os.path.join(root, day)
            if not re.match(r"^[0-9]{8}$", day) or not os.path.isdir(day_path):
                raise Fault(f"{day_path}: not a day folder")
            for hour in sorted(os.listdir(day_path)):
                hour_path = os.path.join(day_path, hour)
                if not re.match(r"^[0-9]{2}$", hour) or not os.path.isdir(hour_path):
                    raise Fault(f"{hour_path}: not an hour folder")
                for name in sorted(os.listdir(hour_path)):
                    if allow_temporary and re.match(r"^[0-9]{17}\.tmp$", name):
                        continue
                    check_file(os.path.join(hour_path, name), day, hour, lines)
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
