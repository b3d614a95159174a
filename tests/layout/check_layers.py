#!/usr/bin/env python3
"""Every quoted include in src/ must name a header of the file's own area or of an area that its
area declares (directly or through the areas it declares) in its CMakeLists.txt. A lower layer that
includes a higher one, or an area that uses another without saying so, fails here.

usage: check_layers.py SRC_DIR AREAS_TXT   (AREAS_TXT is written by the configure step)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def area_of(rel_dir, areas):
    # Files at the root (error.h) belong to util; a folder without its own CMakeLists.txt belongs
    # to the nearest enclosing area.
    d = rel_dir
    while d and d not in areas:
        d = os.path.dirname(d)
    return d or "util"


def main():
    src, areas_txt = sys.argv[1], sys.argv[2]
    declared = {}
    for line in open(areas_txt, encoding="utf-8"):
        line = line.strip()
        if not line:
            continue
        folder, _, deps = line.partition(":")
        declared[folder] = [d.replace("_", "/") for d in deps.split(",") if d]

    def reachable(area):
        seen, todo = set(), [area]
        while todo:
            a = todo.pop()
            if a in seen:
                continue
            seen.add(a)
            todo.extend(declared.get(a, []))
        return seen

    problems = []
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel_dir = os.path.relpath(root, src)
            own = area_of("" if rel_dir == "." else rel_dir, declared)
            allowed = reachable(own)
            text = open(path, encoding="utf-8", errors="replace").read()
            for inc in INCLUDE.findall(text):
                target = area_of(os.path.dirname(inc), declared)
                if target not in allowed:
                    problems.append(f"{os.path.relpath(path, src)}: includes \"{inc}\" of area "
                                    f"'{target}', which area '{own}' does not declare")
    for p in problems:
        print(p)
    if not declared:
        print("no areas declared")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
