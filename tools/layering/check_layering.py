#!/usr/bin/env python3
"""Keeps the layering of the source tree.

Rules, over every .h and .cpp file below the tree's root, and over the libraries that each
folder's CMakeLists.txt names:
- A framework folder includes and links only itself and the folders before it in LAYERS
  (platform/ first).
- Every other folder of programs/ and tools/ includes and links itself and what DEPENDS gives it:
  the programs' shared libraries (programs/com/, programs/record/) what they are built on, each
  executable's folder the framework and the shared library it is built on; a folder that DEPENDS
  does not name, the framework alone. No folder includes or links an executable's folder.
- tests/ and bench/ may include and link any folder; tests anywhere may include tests/ (the packet
  peer and the service-child harness in tests/system/testing/).
- Only platform/ includes operating-system headers (OS_HEADERS, OS_HEADER_FOLDERS).
- Only platform/ uses host-only forms in code that ships: errno, the "e" (close-on-exec) fopen
  mode, /proc paths. Tests, fuzz targets, testing/ folders, tests/ and bench/ may read /proc.

Usage: check_layering.py <root>. Prints each breach as "<file>:<line>: <rule>: <what>" (rule
"layering" for an include, "link" for a library) and exits 1 if there is one.
"""
import pathlib
import re
import sys

LAYERS = [
    "platform",
    "framework/base",
    "framework/values",
    "framework/transport",
    "framework/server",
    "framework/client",
    "framework/program",
]
# What each folder outside the framework may include and link besides itself.
DEPENDS = {
    "programs/com": LAYERS,
    "programs/record": ["platform", "framework/base"],
    "programs/com-r7": LAYERS + ["programs/com"],
    "programs/com-d51": LAYERS + ["programs/com"],
    "programs/rec": LAYERS + ["programs/record"],
    "programs/play": LAYERS + ["programs/record"],
}
OS_HEADERS = {
    "aio.h", "cerrno", "csignal", "dirent.h", "dlfcn.h", "errno.h", "fcntl.h", "glob.h", "grp.h",
    "ifaddrs.h", "libgen.h", "mqueue.h", "netdb.h", "poll.h", "pthread.h", "pwd.h", "sched.h",
    "semaphore.h", "signal.h", "spawn.h", "syslog.h", "termios.h", "unistd.h", "utime.h", "wait.h",
}
OS_HEADER_FOLDERS = ("arpa/", "asm/", "bits/", "linux/", "net/", "netinet/", "sys/")

# The only breaches kept on purpose.
ALLOWED = {
    # The simulated device stands for equipment outside the system: it speaks plain POSIX
    # sockets on purpose, so that a fault of the project's socket layer cannot hide behind it.
    ("tools/devsim/DevsimUnit.cpp", "os-header"),
    ("tools/devsim/DevsimUnit.cpp", "host-form"),
    ("tools/devsim/main.cpp", "os-header"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
HOST_FORMS = [
    (re.compile(r"\berrno\b"), "errno"),
    (re.compile(r'\bfopen\s*\(.*"[rwab+]*e[rwab+]*"'), 'fopen mode "e"'),
    (re.compile(r'"/proc\b'), "/proc path"),
]
TOP_FOLDERS = ("platform", "framework", "programs", "tools", "tests", "bench")


def unit_of(path):
    """The folder that a tree path belongs to for these rules: "platform", "framework/base",
    "programs/rec", "tools/testsvc", "tests", "bench"; None outside them."""
    parts = pathlib.PurePosixPath(path).parts
    if not parts or parts[0] not in TOP_FOLDERS:
        return None
    if parts[0] in ("platform", "tests", "bench"):
        return parts[0]
    return "/".join(parts[:2]) if len(parts) > 2 else None


def may_include(unit, target):
    """Whether code of one folder may include or link what another folder holds."""
    if target is None or target == unit or unit in ("tests", "bench"):
        return True
    if unit in LAYERS:
        return target in LAYERS and LAYERS.index(target) < LAYERS.index(unit)
    return target in DEPENDS.get(unit, LAYERS)


def is_os_header(name):
    return name in OS_HEADERS or name.startswith(OS_HEADER_FOLDERS)


def is_test_code(path):
    parts = pathlib.PurePosixPath(path).parts
    name = parts[-1]
    return (parts[0] in ("tests", "bench") or "testing" in parts or name.endswith("_test.cpp")
            or name.endswith("_fuzz.cpp"))


def without_comments(text):
    """The text with comments blanked and line breaks kept, so that line numbers still hold."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"',
                  lambda m: m.group(0) if m.group(0).startswith('"') else blank(m), text, flags=re.S)


ADD_LIBRARY = re.compile(r"\badd_library\(\s*([A-Za-z0-9_]+)")
ADD_PROGRAM = re.compile(r"\btarq_add_program\(\s*([A-Za-z0-9_.-]+)")
LIBRARY_NAME = re.compile(r"\btarq_[A-Za-z0-9_]+\b")


def build_files(root):
    """Each CMakeLists.txt below root inside a folder of these rules, as (tree path, unit, text)."""
    for file in sorted(root.rglob("CMakeLists.txt")):
        path = file.relative_to(root).as_posix()
        unit = unit_of(path)
        if unit is not None and not path.startswith("build/"):
            yield path, unit, file.read_text(errors="replace")


def link_breaches(root):
    """Each library of another folder that a folder's CMakeLists.txt names but may not link."""
    owner = {}
    for _, unit, text in build_files(root):
        for name in ADD_LIBRARY.findall(text):
            owner[name] = unit
        for service in ADD_PROGRAM.findall(text):
            owner[re.sub(r"[.-]", "_", service)] = unit
    found = []
    for path, unit, text in build_files(root):
        code = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
        for number, line in enumerate(code.splitlines(), 1):
            for name in LIBRARY_NAME.findall(line):
                target = owner.get(name)
                if target is not None and not may_include(unit, target):
                    found.append((path, number, "link", f"{unit} links {name} of {target}"))
    return found


def breaches(root, allowed=frozenset()):
    """Every breach below root as (path, line, rule, what), allowed (path, rule) pairs left out."""
    root = pathlib.Path(root)
    found = link_breaches(root)
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        path = file.relative_to(root).as_posix()
        unit = unit_of(path)
        if unit is None or path.startswith("build/"):
            continue
        text = without_comments(file.read_text(errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) == '"' and "/" in match.group(2):
                target = unit_of(match.group(2))
                if not may_include(unit, target) and not (target == "tests" and is_test_code(path)):
                    found.append((path, number, "layering", f"{unit} includes {match.group(2)}"))
            elif match and match.group(1) == "<" and unit != "platform" and is_os_header(match.group(2)):
                found.append((path, number, "os-header", f"<{match.group(2)}> outside platform/"))
            elif not match and unit != "platform" and not is_test_code(path):
                for pattern, what in HOST_FORMS:
                    if pattern.search(line):
                        found.append((path, number, "host-form", f"{what} outside platform/"))
    return [b for b in found if (b[0], b[2]) not in allowed]


def main(argv):
    if len(argv) != 2:
        print("usage: check_layering.py <root>", file=sys.stderr)
        return 2
    found = breaches(argv[1], ALLOWED)
    for path, number, rule, what in found:
        print(f"{path}:{number}: {rule}: {what}")
    seen = {(b[0], b[2]) for b in breaches(argv[1])}
    for path, rule in sorted(ALLOWED - seen):
        print(f"note: {path} no longer breaks {rule}: drop it from ALLOWED", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
