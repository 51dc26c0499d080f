"""What the process-level cases of tarq.rec's tests share: running cases, each in a fresh folder,
and the faketime environment of a child."""
import os
import shutil
import subprocess
import tempfile


def environment(root, extra=None):
    """A child's environment: the machine root, UTC, the monotonic clock and file times not faked,
    a sanitizer runtime that may come after the preloaded faketime library."""
    env = dict(os.environ, TARQ_ROOT=root, TZ="UTC", FAKETIME_DONT_FAKE_MONOTONIC="1", NO_FAKE_STAT="1")
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    env.update(extra or {})
    return env


def run_cases(cases, prefix):
    """Runs each case (a function of a fresh folder) and reports it; 1 when any failed, else 0."""
    failed = 0
    for case in cases:
        root = tempfile.mkdtemp(prefix=prefix)
        try:
            case(root)
            print("passed:", case.__name__)
        except (AssertionError, subprocess.SubprocessError) as error:
            print("FAILED:", case.__name__, error)
            failed += 1
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0
