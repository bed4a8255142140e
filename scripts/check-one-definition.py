#!/usr/bin/env python3
"""Fails when one named namespace defines a class, struct or enum of the same
name in two files. Such types link without a word and then share one vtable or
inline member, which only a sanitizer run might show. Types in an anonymous
namespace and nested types are each file's own and are skipped. Reads the
layout clang-format gives the code: namespace blocks and their types start at
column 0."""
import collections
import pathlib
import re
import sys

ROOTS = ["core", "platform", "agent", "controller", "tests", "benchmarks", "fuzz"]
OPEN = re.compile(r"^(?:inline\s+)?namespace\s*([\w:]*)\s*\{")
CLOSE = re.compile(r"^\}\s*//\s*namespace")
TYPE = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:struct|class|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)(?!\w|::)(?:\s+final)?\s*(?::[^;{]*)?\{")


def definitions(path):
    stack = []
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        opened = OPEN.match(line)
        if opened:
            stack.append(opened.group(1))
            if line.rstrip().endswith("}"):
                stack.pop()
            continue
        if CLOSE.match(line) and stack:
            stack.pop()
            continue
        found = TYPE.match(line)
        if found and stack and "" not in stack:
            yield "::".join(stack), found.group(1), number


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    seen = collections.defaultdict(list)
    for top in ROOTS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix in (".h", ".cpp") and path.is_file():
                for namespace, name, number in definitions(path):
                    seen[(namespace, name)].append(f"{path.relative_to(root)}:{number}")
    clashes = {key: places for key, places in seen.items() if len(places) > 1}
    for (namespace, name), places in sorted(clashes.items()):
        print(f"{namespace}::{name} is defined more than once: {', '.join(places)}")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
