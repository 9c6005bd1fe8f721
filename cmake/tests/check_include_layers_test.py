#!/usr/bin/env python3
"""The include layer check on small trees: each case a tree and the findings
it must give (by the text they hold), none for a tree that keeps its layers."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_layers  # noqa: E402

LIBRARY_LAYERS = "log:\nlist: log\ntests: list log\n"

CASES = [
    ("includes that run down hold",
     {"lib/layers.txt": LIBRARY_LAYERS,
      "lib/log/a.hpp": "",
      "lib/list/b.cpp": '#include "lib/log/a.hpp"\n#include "lib/list/b.hpp"\n#include <vector>\n',
      "lib/list/b.hpp": "",
      "lib/tests/t.cpp": '#include "lib/list/b.hpp"\n#include "fixture.hpp"\n',
      "lib/tests/fixture.hpp": '#include "lib/log/a.hpp"\n'},
     []),
    ("an include upwards",
     {"lib/layers.txt": LIBRARY_LAYERS,
      "lib/log/a.cpp": '#include "lib/list/b.hpp"\n',
      "lib/list/b.hpp": ""},
     ["lib/log/a.cpp: includes lib/list/b.hpp (list), which 'log' may not use"]),
    ("a bare include resolves beside the file",
     {"lib/layers.txt": LIBRARY_LAYERS,
      "lib/log/a.cpp": '#  include "../tests/t.hpp"\n',
      "lib/tests/t.hpp": ""},
     ["lib/log/a.cpp: includes lib/tests/t.hpp (tests), which 'log' may not use"]),
    ("an angle include of a file of the tree is read, a library header is not",
     {"lib/layers.txt": LIBRARY_LAYERS,
      "lib/log/a.cpp": '#include <lib/list/b.hpp>\n#include <vector>\n#include <gtest/gtest.h>\n',
      "lib/list/b.hpp": "",
      "lib/list/c.cpp": '# include <lib/log/a.hpp>\n',
      "lib/log/a.hpp": ""},
     ["lib/log/a.cpp: includes lib/list/b.hpp (list), which 'log' may not use"]),
    ("a folder without a part",
     {"lib/layers.txt": LIBRARY_LAYERS,
      "lib/jni/n.cpp": "",
      "lib/top.cpp": ""},
     ["lib/jni/n.cpp: belongs to no part", "lib/top.cpp: belongs to no part"]),
    ("files directly in the folder as the part '.'",
     {"lib/layers.txt": ".: log\nlog:\n",
      "lib/top.cpp": '#include "lib/log/a.hpp"\n',
      "lib/log/a.hpp": '#include "lib/top.hpp"\n',
      "lib/top.hpp": ""},
     ["lib/log/a.hpp: includes lib/top.hpp (.), which 'log' may not use"]),
    ("the longest part decides, at any depth",
     {"layers.txt": "base:\nlib: base\nlib/tests: lib base sim\nsim: base\n",
      "lib/x.cpp": '#include "sim/model.hpp"\n',
      "lib/tests/x_test.cpp": '#include "sim/model.hpp"\n#include "lib/x.hpp"\n',
      "sim/model.hpp": '#include "base/b.hpp"\n',
      "base/b.hpp": ""},
     ["lib/x.cpp: includes sim/model.hpp (sim), which 'lib' may not use"]),
    ("a cycle of uses and a use that is no part",
     {"lib/layers.txt": "a: b\nb: a\nc: d\n",
      "lib/a/x.cpp": ""},
     ["the uses form a cycle", "part 'c' uses 'd', which is no part"]),
]


class IncludeLayers(unittest.TestCase):
    def test_cases(self):
        for title, files, expected in CASES:
            with self.subTest(title), tempfile.TemporaryDirectory() as top:
                for path, text in files.items():
                    os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(top, path), "w") as f:
                        f.write(text)
                _, findings = check_include_layers.check(top)
                self.assertEqual(len(findings), len(expected), findings)
                for text in expected:
                    self.assertTrue(any(text in f for f in findings), (text, findings))


if __name__ == "__main__":
    unittest.main()
