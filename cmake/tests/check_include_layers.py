#!/usr/bin/env python3
"""Checks that includes between folders run one way.

A folder that is split into parts holds a file `layers.txt`; each of its
lines names a part and the parts it may include:

    # part: parts it may use
    log:
    list: log
    tests: list log

A part is a path below the folder (`log`, `tests`, `prismol/tests`); a file
belongs to the longest part its path begins with, and `.` stands for the
files directly in the folder.  A file of one part may include the files of
its own part and of the parts its line names, and nothing else below the
folder; the uses must not form a cycle, and every C/C++ file below the folder
must belong to a part, so that a new folder is placed on purpose.  Includes
are read as the tree writes them: `#include "folder/file.hpp"` from the top
of the tree, a bare name beside the including file.  `#include <...>` counts
when it names a file of the tree from its top; system and library headers
(`<vector>`, `<gtest/gtest.h>`) are no files of the tree and stay ignored.

Usage: check_include_layers.py [top of the tree]   (exit 0 when all hold)
"""

import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.MULTILINE)
LAYERS_FILE = "layers.txt"


def tree_files(top):
    """The files of the tree: git's tracked and untracked-but-not-ignored
    files in a checkout, every file below `top` elsewhere."""
    try:
        out = subprocess.run(
            ["git", "-C", top, "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
            check=True, capture_output=True).stdout
        return sorted({p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(top, p))})
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(top):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(folder, n), top) for n in names]
        return sorted(files)


def read_layers(top, path):
    """Parts and their uses from one layers file; errors as texts."""
    parts, errors = {}, []
    with open(os.path.join(top, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, colon, uses = line.partition(":")
            name = name.strip().strip("/")
            if not colon or not name:
                errors.append(f"{path}:{number}: expected 'part: uses'")
            elif name in parts:
                errors.append(f"{path}:{number}: part '{name}' named twice")
            else:
                parts[name] = [u.strip("/") for u in uses.split()]
    for name, uses in parts.items():
        for use in [u for u in uses if u not in parts]:
            errors.append(f"{path}: part '{name}' uses '{use}', which is no part")
            uses.remove(use)
    return parts, errors


def find_cycle(parts):
    state = {}

    def visit(name, trail):
        state[name] = "open"
        for use in parts[name]:
            if state.get(use) == "open":
                return trail + [name, use]
            if use not in state:
                found = visit(use, trail + [name])
                if found:
                    return found
        state[name] = "done"
        return None

    for name in parts:
        if name not in state:
            found = visit(name, [])
            if found:
                return found
    return None


def part_of(relative, parts):
    """The part a path below the folder belongs to, or None."""
    if "/" not in relative:
        return "." if "." in parts else None
    best = None
    for name in parts:
        if name != "." and relative.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def check(top):
    files = tree_files(top)
    sources = [p for p in files if p.endswith(SOURCE_SUFFIXES)]
    known = set(files)
    includes = {}
    for path in sources:
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        targets = []
        for name in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            targets.append(beside if "/" not in name or os.path.isfile(os.path.join(top, beside)) else name)
        targets += [name for name in ANGLE_INCLUDE.findall(text) if os.path.normpath(name) in known]
        includes[path] = targets

    errors = []
    layer_files = [p for p in files if os.path.basename(p) == LAYERS_FILE]
    for layers_path in layer_files:
        folder = os.path.dirname(layers_path)
        prefix = folder + "/" if folder else ""
        parts, read_errors = read_layers(top, layers_path)
        errors += read_errors
        cycle = find_cycle(parts)
        if cycle:
            errors.append(f"{layers_path}: the uses form a cycle: {' -> '.join(cycle)}")
        for path in sources:
            if not path.startswith(prefix):
                continue
            own = part_of(path[len(prefix):], parts)
            if own is None:
                errors.append(f"{path}: belongs to no part of {layers_path}")
                continue
            for target in includes[path]:
                if not target.startswith(prefix):
                    continue
                other = part_of(target[len(prefix):], parts)
                if other is None or other == own or other in parts[own]:
                    continue
                errors.append(f"{path}: includes {target} ({other}), which '{own}' may not use "
                              f"({layers_path})")
    return layer_files, errors


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    layer_files, errors = check(top)
    for error in errors:
        print(error)
    if not layer_files:
        print(f"no {LAYERS_FILE} below {top}")
        return 1
    print(f"{len(layer_files)} layer files, {len(errors)} findings")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
