#!/usr/bin/env python3
"""Feeds check_layers.py crafted build records (a compile_commands.json and a
`ninja -t deps` listing over a made-up tree) and checks what it refuses."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
LS = "language-server/src"
SERVER_PATH = [f"{LS}/server/include", f"{LS}/server", f"{LS}/features/include",
               f"{LS}/project/include", "util/include"]
SYSTEM = ["/usr/include/c++/12/vector", "/usr/include/gtest/gtest.h"]


def run(objects, built_only=False):
    """objects: (source, include dirs, headers or None when not built), paths
    relative to the tree's root. Returns (exit code, stderr)."""
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.realpath(tmp)
        build = os.path.join(root, "build")
        os.makedirs(build)
        commands, listing = [], []
        for n, (source, dirs, headers) in enumerate(objects):
            obj = f"CMakeFiles/t.dir/{n}.o"
            flags = " ".join(f"-I{os.path.join(root, d)}" for d in dirs)
            commands.append({"directory": build, "file": os.path.join(root, source),
                             "command": f"g++ {flags} -o {obj} -c {os.path.join(root, source)}"})
            if headers is not None:
                listing.append(f"{obj}: #deps {len(headers) + 1}, deps mtime 1 (VALID)")
                listing.append(f"    {os.path.join(root, source)}")
                # Headers of the tree as the compiler names them relative to the
                # build folder, system ones absolute.
                listing += [f"    {h if h.startswith('/') else '../' + h}" for h in headers]
                listing.append("")
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(commands, f)
        deps = os.path.join(root, "deps.txt")
        with open(deps, "w") as f:
            f.write("\n".join(listing))
        args = [sys.executable, SCRIPT, build, "--deps", deps, "--source-root", root]
        if built_only:
            args.append("--built-only")
        done = subprocess.run(args, capture_output=True, text=True)
        return done.returncode, done.stderr.replace(root + "/", "")


class CheckLayers(unittest.TestCase):
    def test_refused(self):
        server = f"{LS}/server/server.cpp"
        cases = [
            # another layer's private headers, however the include was spelled
            (server, SERVER_PATH, f"{LS}/features/names.h", "not reached through"),
            (server, SERVER_PATH, f"{LS}/project/cargo_metadata.h", "not reached through"),
            (server, SERVER_PATH, f"{LS}/features/names.inc", "not reached through"),
            # a public folder that the object's target does not get
            (f"{LS}/json/json_text.cpp", [f"{LS}/json", f"{LS}/json/include"],
             f"{LS}/lsp/include/protocol.h", "not reached through"),
            # a library given another layer's private folder
            (server, SERVER_PATH + [f"{LS}/features"], f"{LS}/features/names.h",
             "private header of another folder"),
            # an include directory that opens every layer below it
            (server, SERVER_PATH + [LS], f"{LS}/features/names.h", "not reached through"),
            (f"{LS}/server/main.cpp", SERVER_PATH + ["."], f"{LS}/project/cargo_metadata.h",
             "not reached through"),
        ]
        for source, dirs, header, why in cases:
            with self.subTest(source=source, header=header, dirs=dirs):
                code, err = run([(source, dirs, SYSTEM + [header])])
                self.assertEqual(code, 1, err)
                self.assertIn(f"({source}): {header}: {why}", err)

    def test_accepted(self):
        cases = [
            # its own folder, public folders on its path, third-party headers
            (f"{LS}/server/server.cpp", SERVER_PATH,
             [f"{LS}/server/server_internal.h", f"{LS}/server/include/server.h",
              f"{LS}/features/include/completion.h", "util/include/corvex/util/hex.h",
              "node_modules/tree-sitter/vendor/tree-sitter/lib/include/tree_sitter/api.h"]),
            # a test, benchmark or fuzz target given a layer's private folder
            ("language-server/tests/server_test.cpp",
             ["language-server/tests", "parser/tests", f"{LS}/features", f"{LS}/lsp"],
             [f"{LS}/features/names.h", f"{LS}/lsp/positions_internal.h",
              "language-server/tests/cursor_marker.h", "parser/tests/deep_template.h"]),
            ("bench/project_bench.cpp", ["bench", f"{LS}/project", "language-server/tools"],
             [f"{LS}/project/cargo_metadata.h", "language-server/tools/lsp_client.h",
              "bench/bench_main.h"]),
        ]
        for source, dirs, headers in cases:
            with self.subTest(source=source):
                code, err = run([(source, dirs, SYSTEM + headers)])
                self.assertEqual(code, 0, err)

    def test_one_bad_object_among_good_ones(self):
        code, err = run([
            (f"{LS}/server/lifecycle.cpp", SERVER_PATH, [f"{LS}/server/lifecycle.h"]),
            (f"{LS}/server/server.cpp", SERVER_PATH, [f"{LS}/features/names.h"]),
        ])
        self.assertEqual(code, 1)
        self.assertEqual(err.count(f"{LS}/features/names.h"), 1, err)
        self.assertNotIn("lifecycle", err)

    def test_an_object_without_records(self):
        objects = [(f"{LS}/server/lifecycle.cpp", SERVER_PATH, [f"{LS}/server/lifecycle.h"]),
                   (f"{LS}/server/server.cpp", SERVER_PATH, None)]
        code, err = run(objects)
        self.assertEqual(code, 1)
        self.assertIn(f"({LS}/server/server.cpp): no headers recorded", err)
        self.assertEqual(run(objects, built_only=True)[0], 0)
        # Nothing built at all is no pass.
        self.assertEqual(run(objects[1:], built_only=True)[0], 1)


if __name__ == "__main__":
    unittest.main()
