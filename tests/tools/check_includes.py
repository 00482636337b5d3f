#!/usr/bin/env python3
"""Checks that includes follow the flow source -> input -> engine -> result ->
outputs: each folder includes only what lies below it, no picture engine
includes another, no two files include each other however indirectly, and
every include names a file of the project (or one the build generates).
Prints every breach; exit 1 if any."""
import os
import re
import sys

ROOTS = ["core", "recognition", "app"]

# Folder (relative to the repository) -> folders its files may include from.
# A folder may always include from itself and its own subfolders' interfaces
# named here; the longest matching prefix decides.
ALLOWED = {
    "core": ["core"],
    "recognition/net": ["core", "recognition/net"],
    "recognition": ["core", "recognition/net", "recognition"],
    "recognition/speech": ["core", "recognition/net", "recognition", "recognition/speech"],
    "recognition/picture": ["core", "recognition/net", "recognition", "recognition/picture"],
    "recognition/capture": ["core", "recognition/net", "recognition", "recognition/capture"],
    "app": ["core", "app", "app/cli", "app/window"],
    "app/cli": ["core", "app", "app/cli", "app/capture"],
    "app/window": ["core", "app", "app/window", "app/capture"],
    "app/capture": ["core", "app", "app/capture"],
}
# The picture engines: siblings behind the engine interface, none of which
# may include another.
ENGINES = ["recognition/picture/cloud", "recognition/picture/tesseract",
           "recognition/picture/ppocr"]
# What the build generates, included by name.
GENERATED = re.compile(r"^[a-z_]+\.moc$")
# The files that assemble every wing into the plugin.
ASSEMBLERS = {"recognition/assembly.cpp", "recognition/assembly.h", "recognition/plugin.cpp"}


def rule_for(folder):
    best = None
    for key in ALLOWED:
        if folder == key or folder.startswith(key + "/"):
            if best is None or len(key) > len(best):
                best = key
    return best


def may_include(target_folder, allowed):
    """Whether a file in target_folder lies within one of the allowed folders.
    "core" covers all of core; the roots of recognition/ and app/ cover only
    their own files, not their wings."""
    for folder in allowed:
        if folder in ("recognition", "app"):
            if target_folder == folder:
                return True
        elif target_folder == folder or target_folder.startswith(folder + "/"):
            return True
    return False


def main(repo):
    files = []
    for root in ROOTS:
        for dirpath, _, names in os.walk(os.path.join(repo, root)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    files.append(os.path.relpath(os.path.join(dirpath, name), repo))
    existing = set(files)
    graph = {}
    problems = []
    for path in sorted(files):
        folder = os.path.dirname(path)
        rule = rule_for(folder)
        with open(os.path.join(repo, path), encoding="utf-8") as source:
            includes = re.findall(r'^#include "([^"]+)"', source.read(), re.M)
        node = os.path.splitext(path)[0]
        for include in includes:
            # As the compiler looks: beside the file first, then the roots.
            beside = os.path.normpath(os.path.join(folder, include))
            target = beside if beside in existing else next(
                (f"{r}/{include}" for r in ROOTS if f"{r}/{include}" in existing), None)
            if target is None:
                if not GENERATED.match(include):
                    problems.append(f"{path}: includes \"{include}\", which is no file of the project")
                continue
            engine = next((e for e in ENGINES if folder == e or folder.startswith(e + "/")), None)
            if engine and any(target.startswith(e + "/") for e in ENGINES if e != engine):
                problems.append(f"{path}: includes {target}, another engine's")
            target_node = os.path.splitext(target)[0]
            if target_node != node:
                graph.setdefault(node, set()).add(target_node)
            if path in ASSEMBLERS and target.startswith(("recognition/", "core/")):
                continue
            if not may_include(os.path.dirname(target), ALLOWED[rule]):
                problems.append(f"{path}: includes {target}, which {folder}/ may not use")
    # Cycles between files (a header and its source count as one).
    state = {}

    def visit(node, stack):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                problems.append("cycle: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, stack)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    for problem in problems:
        print(problem)
    print(f"{len(files)} files, {sum(len(v) for v in graph.values())} includes, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
