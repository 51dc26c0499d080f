#!/usr/bin/env python3
"""The layering check over fixture trees: one file per case, the breach it must report or none."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_layering  # noqa: E402

# (file, its text, the rule the check must report or None)
CASES = [
    ("framework/base/A.cpp", '#include "framework/server/B.h"\n', "layering"),
    ("framework/base/A.cpp", '#include "framework/base/B.h"\n#include "platform/C.h"\n', None),
    ("framework/client/A.h", '#include "framework/server/B.h"\n#include "framework/base/C.h"\n', None),
    ("framework/server/A.cpp", '#include "framework/client/B.h"\n', "layering"),
    ("platform/A.cpp", '#include "framework/base/B.h"\n', "layering"),
    ("platform/A.cpp", "#include <sys/socket.h>\n#include <unistd.h>\n", None),
    ("framework/transport/A.cpp", "#include <sys/socket.h>\n", "os-header"),
    ("framework/base/A.cpp", "#include <cerrno>\n", "os-header"),
    ("programs/rec/A.cpp", "#include <netinet/in.h>\n", "os-header"),
    ("tests/system/A_test.cpp", "#include <poll.h>\n", "os-header"),
    ("framework/base/A.cpp", "#include <string>\n#include <cstdio>\n", None),
    ("framework/base/A.cpp", "int e = errno;\n", "host-form"),
    ("framework/base/A.cpp", 'auto* f = std::fopen(p, "rbe");\n', "host-form"),
    ("framework/base/A.cpp", 'auto* f = std::fopen(p, "rb");\n', None),
    ("framework/base/A.cpp", 'const char* p = "/proc/self/stat";\n', "host-form"),
    ("framework/base/A_test.cpp", 'const char* p = "/proc/self/stat";\n', None),
    ("framework/base/A.cpp", "// errno was read here once\n/* #include <unistd.h> */\n", None),
    ("programs/rec/A.cpp", '#include "programs/play/B.h"\n', "layering"),
    ("tools/devsim/A.cpp", '#include "programs/rec/B.h"\n', "layering"),
    ("programs/rec/A.cpp", '#include "programs/record/B.h"\n#include "framework/client/C.h"\n', None),
    ("programs/rec/A.cpp", '#include "programs/com/B.h"\n', "layering"),
    ("programs/play/A.cpp", '#include "programs/com/B.h"\n', "layering"),
    ("programs/com-d51/A.cpp", '#include "programs/com/B.h"\n#include "framework/server/C.h"\n', None),
    ("programs/com-r7/A.cpp", '#include "programs/record/B.h"\n', "layering"),
    ("programs/user/A.cpp", '#include "programs/record/B.h"\n', "layering"),
    ("programs/record/A.cpp", '#include "framework/base/B.h"\n#include "platform/C.h"\n', None),
    ("programs/record/A.cpp", '#include "framework/values/B.h"\n', "layering"),
    ("programs/rec/A.cpp", '#include "programs/rec/B.h"\n#include "framework/program/C.h"\n', None),
    ("programs/com/A.cpp", '#include "programs/com-r7/B.h"\n', "layering"),
    ("programs/record/A.cpp", '#include "tools/testsvc/B.h"\n', "layering"),
    ("programs/com/A.cpp", '#include "programs/record/B.h"\n', "layering"),
    ("programs/newprogram/A.cpp", '#include "programs/com/B.h"\n', "layering"),
    ("framework/client/A_test.cpp", '#include "tests/system/testing/B.h"\n', None),
    ("framework/client/A.cpp", '#include "tests/system/testing/B.h"\n', "layering"),
    ("bench/A_bench.cpp", '#include "tools/testsvc/B.h"\n#include "tests/system/testing/C.h"\n', None),
]


def tree_of(files):
    folder = tempfile.TemporaryDirectory()
    for path, text in files:
        file = pathlib.Path(folder.name, path)
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)
    return folder


class CheckLayeringTest(unittest.TestCase):
    def test_each_case_reports_its_breach_or_none(self):
        for path, text, rule in CASES:
            with self.subTest(path=path, text=text), tree_of([(path, text)]) as root:
                found = check_layering.breaches(root)
                self.assertEqual([b[2] for b in found], [rule] if rule else [])
                if rule:
                    self.assertEqual((found[0][0], found[0][1]), (path, text.count("\n")))

    def test_exit_status_and_report_name_the_file_and_line(self):
        files = [("framework/base/Good.cpp", '#include "platform/A.h"\n'),
                 ("framework/values/Bad.cpp", '#include <string>\n#include "framework/client/A.h"\n'),
                 ("framework/server/Bad.cpp", "#include <sys/socket.h>\n")]
        with tree_of(files) as root:
            run = subprocess.run([sys.executable, str(HERE / "check_layering.py"), root],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout.splitlines(), [
                "framework/server/Bad.cpp:1: os-header: <sys/socket.h> outside platform/",
                "framework/values/Bad.cpp:2: layering: framework/values includes framework/client/A.h",
            ])
        with tree_of(files[:1]) as root:
            run = subprocess.run([sys.executable, str(HERE / "check_layering.py"), root],
                                 capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout), (0, ""))

    def test_a_library_of_a_folder_that_may_not_be_included_may_not_be_linked_either(self):
        files = [
            ("programs/com/CMakeLists.txt", "add_library(tarq_com STATIC A.cpp)\n"),
            ("programs/record/CMakeLists.txt", "add_library(tarq_record STATIC A.cpp)\n"),
            ("programs/com-r7/CMakeLists.txt", "tarq_add_program(tarq.com.kq-r7 SOURCES A.cpp LIBS tarq_com)\n"),
            # A comment may name any library.
            ("programs/play/CMakeLists.txt", "# not tarq_com\ntarq_add_program(tarq.play\n"
                                             "  LIBS tarq_record tarq_com tarq_client)\n"),
            ("programs/rec/CMakeLists.txt", "tarq_add_program(tarq.rec LIBS tarq_record)\n"
                                            "tarq_add_test(rec_test LIBS tarq_rec tarq_com_kq_r7)\n"),
            ("tests/system/CMakeLists.txt", "tarq_add_test(t LIBS tarq_play tarq_com_kq_r7 tarq_com)\n"),
        ]
        with tree_of(files) as root:
            self.assertEqual(check_layering.breaches(root), [
                ("programs/play/CMakeLists.txt", 3, "link", "programs/play links tarq_com of programs/com"),
                ("programs/rec/CMakeLists.txt", 2, "link",
                 "programs/rec links tarq_com_kq_r7 of programs/com-r7"),
            ])

    def test_an_allowed_breach_passes_and_only_for_its_rule(self):
        files = [("framework/base/Old.cpp", "#include <cerrno>\nint e = errno;\n")]
        with tree_of(files) as root:
            self.assertEqual(check_layering.breaches(root, {("framework/base/Old.cpp", "os-header"),
                                                            ("framework/base/Old.cpp", "host-form")}), [])
            self.assertEqual([b[2] for b in check_layering.breaches(
                root, {("framework/base/Old.cpp", "os-header")})], ["host-form"])


if __name__ == "__main__":
    unittest.main()
