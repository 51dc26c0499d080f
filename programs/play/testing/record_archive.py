#!/usr/bin/env python3
"""Writes record files below a record folder, from the record-file format alone, for the loader's
tests; one file per argument, each a JSON object:

  {"start": "<17 digits>",          period start (its second-of-minute a multiple of 5)
   "nodes": ["<node>", ...],         nodes in the order of the index (default one node "n")
   "frames": <per node>,             data per node, at start + i * 5000 / frames ms (default 5)
   "times": {"<node>": [<ms>, ...]}, for these nodes data at start + each ms instead of "frames"
   "payload": <bytes>,               payload bytes per datum (default 100)
   "jpeg": "<path>",                 every payload is this file's bytes instead
   "interfaces": {"<node>": "<name>"}, the interface of a node's packets (default stream.video.jpeg)
   "length": <bytes>,                the last payload grows to make the file exactly this long
   "fault": "<name>"}                one of FAULTS below, applied to the sound file

Each datum is a video frame packet: 'SSP/1.0 DATA stream.video.jpeg time="<time>"
camera="<node>"\\r\\n length=<n>\\r\\n' and n payload bytes, whose byte i is (i + the datum's
number) mod 251. Usage: record_archive.py <record folder> <file>...
"""
import json
import os
import sys

LEGEND = "#version,dataNum,dataStartAddress,firstDataTime,lastDataTime#"


def add_ms(text, ms):
    import datetime
    t = datetime.datetime.strptime(text[:14], "%Y%m%d%H%M%S") + datetime.timedelta(milliseconds=int(text[14:]) + ms)
    return t.strftime("%Y%m%d%H%M%S") + "%03d" % (t.microsecond // 1000)


def datum(node, time, size, number, payload=None, interface="stream.video.jpeg"):
    body = payload if payload is not None else bytes((i + number) % 251 for i in range(size))
    head = ('SSP/1.0 DATA %s time="%s" camera="%s"\r\n length=%d\r\n' % (interface, time, node, len(body))).encode()
    return head + body


def build(spec):
    start, nodes = spec["start"], spec.get("nodes", ["n"])
    frames, payload = spec.get("frames", 5), spec.get("payload", 100)
    data, entries = [], []
    times = spec.get("times", {})
    jpeg = open(spec["jpeg"], "rb").read() if "jpeg" in spec else None
    interfaces = spec.get("interfaces", {})
    for node in nodes:
        offsets = times.get(node, [i * 5000 // frames for i in range(frames)])
        for offset in offsets:
            time = add_ms(start, offset)
            data.append(datum(node, time, payload, len(data), jpeg, interfaces.get(node, "stream.video.jpeg")))
            entries.append([node, time])
    if "length" in spec:  # the index and the head grow with the digits of the sizes: a few rounds
        for _ in range(8):
            total = 4096 + len(index_text(entries, data)) + sum(len(d) for d in data)
            if total == spec["length"]:
                break
            payload_now = len(data[-1].split(b"\r\n", 2)[2])
            data[-1] = datum(entries[-1][0], entries[-1][1], payload_now + spec["length"] - total, len(data) - 1)
    return entries, data


def index_text(entries, data, override=None):
    text, offset = "", 0
    for number, ((node, time), d) in enumerate(zip(entries, data)):
        size, at = len(d), offset
        if override and number in override:
            node, size, at, blank = override[number](node, size, at)
        else:
            blank = " "
        text += "%s,%s,%d,%d%s" % (node, time, size, at, blank)
        offset += len(d)
    return text


def write(folder, spec):
    entries, data = build(spec)
    fault = spec.get("fault", "")
    last = len(entries) - 1
    middle = len(entries) // 2
    override = {
        "offset_past_end": {last: lambda n, s, o: (n, s, o + 10 ** 7, " ")},
        "size_zero": {middle: lambda n, s, o: (n, 0, o, " ")},
        "size_too_large": {middle: lambda n, s, o: (n, 4194305, o, " ")},
        "long_field": {middle: lambda n, s, o: ("x" * 505, s, o, " ")},
        "no_blank": {middle: lambda n, s, o: (n, s, o, "")},
    }.get(fault)
    index = index_text(entries, data, override).encode()
    data_start = 4096 + len(index)
    times = sorted(t for _, t in entries)
    data_num = len(entries) + (5 if fault == "datanum_above" else 0)
    shown_start = {"start_below": 100, "start_past_end": 10 ** 8}.get(fault, data_start)
    header = ("version1.0,%d,%d,%s,%s,%s" % (data_num, shown_start, times[0], times[-1], LEGEND)).encode()
    area = header + bytes(4096 - len(header)) if fault != "no_zero" else (header + b"x" * 4096)[:4096]
    image = area + index + b"".join(data)
    if fault == "cut":
        image = image[:len(image) - len(data[-1]) // 2]
    if fault == "empty":
        image = b""
    path = os.path.join(folder, spec["start"][:8], spec["start"][8:10], spec["start"] + ".ssa")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(image)


FAULTS = ["cut", "offset_past_end", "datanum_above", "long_field", "no_blank", "size_zero", "size_too_large",
          "empty", "start_below", "start_past_end", "no_zero"]

if __name__ == "__main__":
    for argument in sys.argv[2:]:
        write(sys.argv[1], json.loads(argument))
