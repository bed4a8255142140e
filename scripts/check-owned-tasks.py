#!/usr/bin/env python3
"""Fails when product code starts a member coroutine of another object as a
task without holding that object.

A coroutine's frame is made when it is called but first runs a turn later.
`spawn(picker_->load(items))` keeps only `picker_`'s address: if the picker
goes before the task runs, the task runs on a dead object, and a
`shared_from_this()` inside the body comes too late to help. Such work is
started through `ownedTask(owner, &Type::member, args...)`, which holds the
owner from the call on.

Allowed without it: a spawner starting its own member coroutines
(`model.spawn(model.refresh())`: the spawner guards itself), and a task on a
member object held by value (`spawn(account_.signOut())`).

Work runs on the process's runtimes, passed down from where the process
starts, so this also fails on a runtime reached through a process-wide
`IoRuntime::shared`, a runtime built outside core/concurrency (the
`Runtimes` value builds them all), a hand-written poster type
(`std::function<void(std::function<void()>)>`: a SerialQueue or the main
executor instead), a strand made outside core/concurrency, and a
`std::thread` outside the runtimes.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LAYERS = ("core", "platform", "agent", "controller", "app")
START = re.compile(r"(?<![\w:])(?P<kind>co_spawn|spawn)\(|(?<=asio::)(?P<asio>co_spawn)\(")


def expression_before(text, end):
    """The object expression ending at `end` (names, '.', '->', balanced calls)."""
    i = end
    while i > 0:
        c = text[i - 1]
        if c.isalnum() or c == "_" or c == ".":
            i -= 1
        elif c == ">" and i > 1 and text[i - 2] == "-":
            i -= 2
        elif c == ")":
            depth = 0
            while i > 0:
                i -= 1
                if text[i] == ")":
                    depth += 1
                elif text[i] == "(":
                    depth -= 1
                    if depth == 0:
                        break
        else:
            break
    return text[i:end]


def split_final_call(task):
    """(object, access, member) of a task written `object->member(...)`."""
    if not task.endswith(")"):
        return None
    depth = 0
    i = len(task) - 1
    while i >= 0:
        if task[i] == ")":
            depth += 1
        elif task[i] == "(":
            depth -= 1
            if depth == 0:
                break
        i -= 1
    head = task[:i]
    shape = re.match(r"^(?P<object>.+?)(?P<access>->|\.)(?P<member>\w+)$", head, flags=re.S)
    if not shape:
        return None
    obj = shape.group("object")
    # The last accessor splits object from member.
    last = max(head.rfind("->"), head.rfind("."))
    access = "->" if head[last : last + 2] == "->" else "."
    return head[:last], access, head[last + len(access):]


def call_arguments(text, open_at):
    """The top-level arguments of the call whose '(' is at open_at."""
    depth = 0
    args, current = [], []
    i = open_at
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
            if depth > 1:
                current.append(c)
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(current).strip())
                return args
            current.append(c)
        elif c == "," and depth == 1:
            args.append("".join(current).strip())
            current = []
        elif c == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            current.append(text[i : j + 1])
            i = j
        else:
            current.append(c)
        i += 1
    return args




def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)


def problems(path):
    text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
    found = []
    for match in START.finditer(text):
        kind = match.group("kind") or match.group("asio")
        open_at = match.end() - 1
        args = call_arguments(text, open_at)
        index = 1 if kind == "co_spawn" else 0
        # A task group's spawn takes the executor first, as co_spawn does.
        if index == 0 and len(args) >= 2 and re.search(r"([Ee]xecutor(\(\))?|strand\(.*\))$", args[0]):
            index = 1
        if len(args) <= index:
            continue
        task = " ".join(args[index].split())
        if task.startswith(("std::move(", "ownedTask(", "[", "asio::")):
            continue
        shape = split_final_call(task)
        if not shape or not re.fullmatch(r"[\w\.\->\(\)]+", shape[0]):
            continue
        obj, access, member = shape
        before = text[: match.start()]
        spawner = ""
        if before.endswith("->"):
            spawner = expression_before(text, match.start() - 2)
        elif before.endswith("."):
            spawner = expression_before(text, match.start() - 1)
        if obj in ("std", "this"):
            continue
        if spawner and spawner == obj:
            continue  # the spawner's own coroutine: it guards itself
        if not spawner and access == "." and obj.endswith("_"):
            continue  # a member held by value is part of the spawner
        line = text.count("\n", 0, match.start()) + 1
        found.append(f"{path.relative_to(ROOT)}:{line}: '{task[:70]}' is started without holding "
                     f"'{obj}'; start it through ownedTask(owner, &Type::{member}, ...)")
    return found


RUNTIMES_HOME = "core/concurrency/"
RUNTIME_RULES = (
    (re.compile(r"IoRuntime::shared\b"), (), "a process-wide runtime; take the Runtimes passed down"),
    (re.compile(r"\bmake_(?:unique|shared)<\s*IoRuntime\s*>|\bIoRuntime\s+\w+\s*[({]"), (RUNTIMES_HOME,),
     "a runtime built here; take the Runtimes passed down"),
    (re.compile(r"std::function<\s*void\s*\(\s*std::function<\s*void\s*\(\s*\)\s*>\s*\)\s*>"), (),
     "a poster type; take a SerialQueue& or the MainExecutor"),
    (re.compile(r"\bmake_strand\b"), (RUNTIMES_HOME,), "a strand made here; use IoRuntime::strand or newStrand"),
    (re.compile(r"\bstd::thread\b(?!::)"), (RUNTIMES_HOME,),
     "a thread the runtimes do not own; run the work on a runtime"),
)


def runtime_problems(path):
    relative = path.relative_to(ROOT).as_posix()
    text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
    found = []
    for pattern, allowed, why in RUNTIME_RULES:
        if relative.startswith(allowed):
            continue
        for match in pattern.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{relative}:{line}: '{match.group(0)}' is {why}")
    return found


def main(argv):
    paths = [pathlib.Path(p).resolve() for p in argv[1:]]
    if not paths:
        paths = [p for layer in LAYERS for p in sorted((ROOT / layer).rglob("*.cpp"))]
    sources = [p for p in paths if p.suffix in (".cpp", ".h")]
    if len(argv) <= 1:
        sources += [p for layer in LAYERS for p in sorted((ROOT / layer).rglob("*.h"))]
    runtime_found = [problem for path in sources for problem in runtime_problems(path)]
    for problem in runtime_found:
        print(problem)
    found = [problem for path in paths if path.suffix == ".cpp" for problem in problems(path)]
    for problem in found:
        print(problem)
    if found:
        print(f"{len(found)} task(s) started without holding their owner", file=sys.stderr)
    if runtime_found:
        print(f"{len(runtime_found)} place(s) run work outside the runtimes", file=sys.stderr)
    return 1 if found or runtime_found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
