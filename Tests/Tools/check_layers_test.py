#!/usr/bin/env python3
"""Tests of Tools/check-layers.py: on a small tree of three libraries ("high" and "side" both over "low",
and high must never reach side, as the editor over the channel's client end never reaches its base end)
with the facts file CMake would write, the check passes while every include and link goes down the
table, and reports each way of breaking it: an include into a higher layer or a layer beside, a link
line the table does not allow, a file of no library, a table line naming a library not declared above
it or reaching one its line forbids, a library missing from the table, a header whose opening note does
not name its library or names another."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "Tools", "check-layers.py")

NOTE = "// A file of the test tree.\n"


class LayersCheck(unittest.TestCase):
    def run_check(self, files=None, table=None, links=None, extra_sources=None):
        """Exit status and output of the check over the tree {relative path: text} (added to the three
        libraries' own files), with the table lines (default: low; side over low; high over low, never
        reaching side), the link lines (library, linked) and further (library, relative path) sources."""
        tree = {
            "Sources/Low/Low.h": NOTE + "// Library: low.\n#pragma once\n",
            "Sources/Low/Low.cpp": NOTE + '#include "Low/Low.h"\n',
            "Sources/High/High.h": NOTE + '// Library: high.\n#pragma once\n#include "Low/Low.h"\n',
            "Sources/High/High.cpp": NOTE + '#include "High/High.h"\n#include <vector>\n',
            "Sources/Side/Side.h": NOTE + '// Library: side.\n#pragma once\n#include "Low/Low.h"\n',
            "Sources/Side/Side.cpp": NOTE + '#include "Side/Side.h"\n',
        }
        tree.update(files or {})
        with tempfile.TemporaryDirectory() as root:
            for rel, text in tree.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(textwrap.dedent(text))
            build = os.path.join(root, "build")
            os.makedirs(build)
            table = table or ["low:", "side: low", "high: low never: side"]
            lines = ["layer\t" + entry for entry in table]
            folders = {"low": "Sources/Low", "side": "Sources/Side", "high": "Sources/High"}
            sources = {name: [f"{folder}/{os.path.basename(folder)}.cpp"] for name, folder in folders.items()}
            for library, rel in extra_sources or []:
                sources.setdefault(library, []).append(rel)
            for library, folder in folders.items():
                lines.append(f"target\t{library}\tSTATIC_LIBRARY\t{os.path.join(root, folder)}")
                lines += [f"source\t{library}\t{os.path.join(root, rel)}" for rel in sources[library]]
                lines.append(f"include\t{library}\t{os.path.join(root, 'Sources')}")
            links = links if links is not None else [("high", "low"), ("side", "low")]
            lines += [f"link\t{a}\t{b}" for a, b in links]
            facts = os.path.join(build, "layers.txt")
            with open(facts, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            r = subprocess.run([sys.executable, SCRIPT, facts, root], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def test_a_tree_that_keeps_the_table_passes(self):
        status, out = self.run_check()
        self.assertEqual(status, 0, out)
        self.assertIn("every include goes down the layers", out)

    def test_each_break_of_the_table_is_reported(self):
        cases = [
            ("an include into a higher layer",
             {"files": {"Sources/Low/Low.cpp": NOTE + '#include "Low/Low.h"\n#include "High/High.h"\n'}},
             "Sources/Low/Low.cpp:3: low includes High/High.h of high"),
            ("an include of a header beside it that belongs to a higher layer",
             {"files": {"Sources/Low/Low.h": NOTE + '// Library: low.\n#pragma once\n#include "../High/High.h"\n'}},
             "Sources/Low/Low.h:4: low includes ../High/High.h of high"),
            ("an include of a layer beside it that its line does not reach",
             {"files": {"Sources/High/High.cpp": NOTE + '#include "High/High.h"\n#include "Side/Side.h"\n'}},
             "Sources/High/High.cpp:3: high includes Side/Side.h of side"),
            ("a line that reaches a library it forbids, through another line",
             {"table": ["low:", "side: low", "mid: side", "high: low mid never: side"]},
             "table: high reaches side (through high -> mid -> side), which its line forbids"),
            ("a line that forbids a library not declared above it",
             {"table": ["low:", "high: low never: side", "side: low"]},
             "table: high names side, which is not declared above it"),
            ("a link line the table does not allow",
             {"links": [("high", "low"), ("low", "high")]},
             "library low links high, which its line in the table does not allow"),
            ("a file of no library",
             {"files": {"Sources/Stray/Stray.cpp": NOTE}},
             "Sources/Stray/Stray.cpp: belongs to no library"),
            ("a table line naming a library below it that is not declared",
             {"table": ["high: low", "low:"]},
             "table: high names low, which is not declared above it"),
            ("a library with files that has no line",
             {"table": ["low:"]},
             "library high (Sources/High) is not in the layer table"),
            ("a header whose opening note does not name its library",
             {"files": {"Sources/Side/Side.h": NOTE + '#pragma once\n// Library: side.\n'}},
             'Sources/Side/Side.h: its opening note does not name its library: add the line "// Library: side."'),
            ("a header whose opening note names another library",
             {"files": {"Sources/High/High.h": NOTE + '// Library: low.\n#pragma once\n#include "Low/Low.h"\n'}},
             "Sources/High/High.h:2: its opening note names low, but it belongs to high"),
            ("a header whose opening note names its library twice",
             {"files": {"Sources/Low/Low.h": NOTE + "// Library: low.\n// Library: low.\n#pragma once\n"}},
             "Sources/Low/Low.h:3: its opening note names its library twice"),
            ("a library line of another form",
             {"files": {"Sources/Low/Low.h": NOTE + "// Library: low, the bottom one\n#pragma once\n"}},
             'Sources/Low/Low.h:2: the library line is not "// Library: low."'),
            ("a file listed by two libraries",
             {"extra_sources": [("high", "Sources/Low/Low.cpp")]},
             "Sources/Low/Low.cpp: listed by both"),
        ]
        for what, args, expected in cases:
            with self.subTest(what):
                status, out = self.run_check(**args)
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
