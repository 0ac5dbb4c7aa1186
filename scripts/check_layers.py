#!/usr/bin/env python3
"""Checks the layers against what the build itself recorded.

Every object of ours lists the headers its compile read (`ninja -t deps`,
from the compiler's dependency files), however the include was spelled: a
macro, a digraph, a line splice, a file of any extension. Each header of our
tree must be

  - in the object's own folder (or below it), or
  - reached through one of the object's include directories (its compile
    command's -I, -iquote, -isystem and -idirafter flags: what CMake gave its
    target, itself or through what it links), and then either
      - inside an `include/` folder: a layer's public headers, or
      - a private header (a layer's folder outside `include/`), which only a
        test, benchmark or fuzz object may reach, through a folder that the
        build gives its program explicitly.

An include directory that holds the folders of other sources (such as
language-server/src) is no way in: it would open every layer below it.
Headers outside our tree (the system's, GoogleTest's) and under node_modules
(tree-sitter) are third-party and pass.

Usage: check_layers.py BUILD_DIR [--built-only]
  --built-only   check only the objects that were built (a build of some
                 targets); by default an object that the build lists but
                 that has no recorded headers fails the check.
  --deps FILE    read the `ninja -t deps` listing from FILE instead of
                 running ninja (NINJA names the program, default `ninja`).
  --source-root  the tree's root (default: this script's parent folder).
Exits 1 and lists each offending object with the header it reached.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys

INCLUDE_FLAGS = ("-I", "-iquote", "-isystem", "-idirafter")
TEST_FOLDERS = {"tests", "bench", "fuzz"}


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def parse_deps(text, build_dir):
    """Object path -> list of header paths, from a `ninja -t deps` listing."""
    deps, current = {}, None
    for line in text.splitlines():
        if not line.strip():
            current = None
        elif not line[0].isspace():
            name = line.split(": #deps", 1)[0]
            current = deps.setdefault(resolve(build_dir, name), [])
        elif current is not None:
            current.append(resolve(build_dir, line.strip()))
    return deps


def resolve(base, path):
    return os.path.realpath(os.path.join(base, path))


def parse_command(entry):
    """(object path, include directories) of one compile_commands.json entry."""
    directory = entry["directory"]
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    output, dirs = None, []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "-o" and i + 1 < len(args):
            output = args[i + 1]
            i += 1
        else:
            for flag in INCLUDE_FLAGS:
                if arg == flag and i + 1 < len(args):
                    dirs.append(resolve(directory, args[i + 1]))
                    i += 1
                    break
                if arg.startswith(flag) and arg != flag:
                    dirs.append(resolve(directory, arg[len(flag):]))
                    break
        i += 1
    return (resolve(directory, output) if output else None), dirs


def check(root, build_dir, commands, deps, built_only):
    root = os.path.realpath(root)
    build_dir = os.path.realpath(build_dir)
    third_party = [os.path.join(root, "node_modules"), build_dir]

    def ours(path):
        return inside(path, root) and not any(inside(path, t) for t in third_party)

    objects = []
    for entry in commands:
        source = resolve(entry["directory"], entry["file"])
        if not ours(source):
            continue
        obj, dirs = parse_command(entry)
        objects.append((obj, source, dirs))
    source_folders = {os.path.dirname(source) for _, source, _ in objects}

    problems, checked = [], 0
    for obj, source, dirs in objects:
        headers = deps.get(obj)
        shown = f"{os.path.relpath(obj, build_dir)} ({os.path.relpath(source, root)})"
        if not headers:
            if not built_only:
                problems.append(f"{shown}: no headers recorded; is the build complete?")
            continue
        checked += 1
        own = os.path.dirname(source)
        test_like = bool(TEST_FOLDERS & set(os.path.relpath(source, root).split(os.sep)))
        # Our include directories that open one folder, not several.
        ways_in = [d for d in dirs if not ours(d) or
                   not any(inside(f, d) and f != d for f in source_folders)]
        for header in headers:
            if not ours(header) or inside(header, own):
                continue
            why = None
            if not any(inside(header, d) for d in ways_in):
                why = "not reached through the object's include directories"
            elif "include" not in os.path.relpath(header, root).split(os.sep)[:-1]:
                if not test_like:
                    why = "private header of another folder"
            if why:
                problems.append(f"{shown}: {os.path.relpath(header, root)}: {why}")
    if checked == 0 and not problems:
        problems.append("no object of ours has recorded headers; build first")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--built-only", action="store_true")
    parser.add_argument("--deps")
    parser.add_argument("--source-root",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()

    with open(os.path.join(args.build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    if args.deps:
        with open(args.deps) as f:
            listing = f.read()
    else:
        ninja = os.environ.get("NINJA", "ninja")
        listing = subprocess.run([ninja, "-C", args.build_dir, "-t", "deps"], check=True,
                                 capture_output=True, text=True).stdout
    build_dir = os.path.realpath(args.build_dir)
    problems = check(args.source_root, build_dir, commands, parse_deps(listing, build_dir),
                     args.built_only)
    if problems:
        print("headers that objects reach outside what their layer may use:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
