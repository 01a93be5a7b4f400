#!/usr/bin/env python3
"""The folders of the source tree and the folders their files include. Fails on a cycle between
folders, except the ones still listed in the file given as the second argument (one cycle per line,
its folders sorted and joined by spaces); a listed cycle that is gone fails too, so the list only
shrinks. A folder's detail/ counts as the folder itself: it is that folder's inside."""
import os, re, sys
from collections import defaultdict

ROOTS = ["base", "json", "sqlite", "platform", "engine", "app", "shell", "service", "transcribe"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def production(path):
    name = os.path.basename(path)
    parts = path.split("/")
    return not (name.endswith("_test.cpp") or "testing" in parts or "testdata" in parts
                or "tools" in parts)

def folder_of(path):
    parts = os.path.dirname(path).split("/")
    while parts and parts[-1] == "detail":
        parts.pop()
    return "/".join(parts)

def main(src, known_path):
    edges = defaultdict(set)
    for root in ROOTS:
        for dirpath, _, files in os.walk(os.path.join(src, root)):
            for f in files:
                if not f.endswith((".cpp", ".hpp", ".h")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), src)
                if not production(rel):
                    continue
                here = folder_of(rel)
                text = open(os.path.join(src, rel), encoding="utf-8", errors="replace").read()
                for inc in INCLUDE.findall(text):
                    there = folder_of(inc)
                    if there and there != here and os.path.exists(os.path.join(src, inc)):
                        edges[here].add(there)
    # Tarjan's strongly connected components.
    index, low, on, stack, out, n = {}, {}, set(), [], [], [0]
    def visit(v):
        index[v] = low[v] = n[0]; n[0] += 1; stack.append(v); on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop(); on.discard(w); comp.append(w)
                if w == v: break
            if len(comp) > 1: out.append(sorted(comp))
    sys.setrecursionlimit(10000)
    for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
        if v not in index: visit(v)
    known = set()
    if known_path:
        for line in open(known_path, encoding="utf-8"):
            line = line.split("#")[0].strip()
            if line:
                known.add(" ".join(sorted(line.split())))
    failed = False
    for comp in out:
        if " ".join(comp) in known:
            known.discard(" ".join(comp))
            continue
        failed = True
        print("folders that include each other:", " <-> ".join(comp))
        for a in comp:
            for b in sorted(edges[a] & set(comp)):
                print(f"  {a} -> {b}")
    for gone in sorted(known):
        failed = True
        print("no longer a cycle, take it off the list:", gone)
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
