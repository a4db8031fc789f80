"""The link check over small source trees: what it accepts and what it reports."""

import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import check_links  # noqa: E402 (found through the path above)

LAYERS = """\
| folder | library | holds |
|---|---|---|
| `src/base/` | `lib_base` | basics |
| `src/desktop/core/app/` | `lib_core` | core |
| `src/desktop/family/` | `lib_family` | a family |
"""


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


def base_tree():
    """base <- core <- family, each linking and including exactly its needs."""
    return {
        "docs/architecture.md": LAYERS,
        "src/base/CMakeLists.txt": "add_library(lib_base STATIC text.cpp)\n",
        "src/base/text.h": "#pragma once\n",
        "src/base/text.cpp": '#include "base/text.h"\n',
        "src/desktop/core/app/CMakeLists.txt": """\
            # The core.
            add_library(lib_core STATIC router.cpp)
            target_link_libraries(lib_core PUBLIC lib_base PRIVATE Threads::Threads)
            add_library(lib_settings INTERFACE)
            """,
        "src/desktop/core/app/router.h": '#pragma once\n#include "base/text.h"\n',
        "src/desktop/core/app/router.cpp": '#include "desktop/core/app/router.h"\n',
        "src/desktop/family/CMakeLists.txt": """\
            add_library(lib_family STATIC commands.cpp)
            target_link_libraries(lib_family
              PUBLIC lib_core
              PRIVATE lib_base)
            add_executable(family-tool tool.cpp)
            target_link_libraries(family-tool PRIVATE lib_family lib_settings)
            """,
        "src/desktop/family/commands.cpp": '#include "desktop/core/app/router.h"\n#include "base/text.h"\n',
        "src/desktop/family/tool.cpp": '#include "desktop/family/commands.h"\n',
        "src/desktop/family/commands.h": "#pragma once\n",
    }


class CheckLinksTest(unittest.TestCase):
    def problems(self, changes):
        files = base_tree()
        files.update(changes)
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            write_tree(root, files)
            return check_links.check(root)

    def test_a_tree_linking_what_it_includes_passes(self):
        self.assertEqual(self.problems({}), [])

    def test_each_difference_is_reported(self):
        cases = [
            ("an include reached only through a PUBLIC link",
             {"src/desktop/family/CMakeLists.txt": "add_library(lib_family STATIC commands.cpp)\n"
                                                   "target_link_libraries(lib_family PUBLIC lib_core)\n"},
             "lib_family: includes lib_base (src/desktop/family/commands.cpp) but does not link it"),
            ("a link nothing includes",
             {"src/desktop/family/commands.cpp": '#include "desktop/core/app/router.h"\n'},
             "lib_family: links lib_base but includes nothing of it"),
            ("a header's include counts for its library",
             {"src/desktop/family/commands.h": '#pragma once\n#include "base/text.h"\n',
              "src/desktop/family/commands.cpp": '#include "desktop/core/app/router.h"\n',
              "src/desktop/family/tool.cpp": "int main() {}\n"},
             "family-tool: links lib_family but includes nothing of it"),
            ("a program's include",
             {"src/desktop/family/tool.cpp": '#include "desktop/family/commands.h"\n#include "base/text.h"\n'},
             "family-tool: includes lib_base (src/desktop/family/tool.cpp) but does not link it"),
            ("a lower layer including a higher one",
             {"src/desktop/core/app/router.cpp": '#include "desktop/core/app/router.h"\n#include "desktop/family/commands.h"\n',
              "src/desktop/core/app/CMakeLists.txt": "add_library(lib_core STATIC router.cpp)\n"
                                                 "add_library(lib_settings INTERFACE)\n"
                                                 "target_link_libraries(lib_core PUBLIC lib_base lib_family)\n"},
             "lib_core: includes lib_family (src/desktop/core/app/router.cpp), a library below it in the layers"),
            ("two libraries in one folder",
             {"src/desktop/family/CMakeLists.txt": base_tree()["src/desktop/family/CMakeLists.txt"]
                                                   + "add_library(lib_more STATIC tool.cpp)\n"},
             "src/desktop/family: one folder, several libraries (lib_family, lib_more)"),
            ("a folder missing from the layer table",
             {"docs/architecture.md": LAYERS.replace("| `src/desktop/family/` | `lib_family` | a family |\n", "")},
             "src/desktop/family: not in the layer table of docs/architecture.md"),
        ]
        for label, changes, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.problems(changes), [expected])

    def test_a_commented_out_link_does_not_count(self):
        commented = {"src/desktop/family/CMakeLists.txt": """\
            add_library(lib_family STATIC commands.cpp)
            # target_link_libraries(lib_family PRIVATE lib_base)
            target_link_libraries(lib_family PUBLIC lib_core)
            add_executable(family-tool tool.cpp)
            target_link_libraries(family-tool PRIVATE lib_family lib_settings)
            """}
        self.assertEqual(self.problems(commented),
                         ["lib_family: includes lib_base (src/desktop/family/commands.cpp) but does not link it"])


if __name__ == "__main__":
    unittest.main()
