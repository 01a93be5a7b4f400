#!/usr/bin/env python3
"""Fails when code decides on an error's text: a search, prefix or regular-expression test on an
error's message, or on a text made from one, in the core's or the page's sources. Outcomes that
callers tell apart carry a code instead (base/error_domain.hpp, ui/src/lib/error-codes.ts).

Usage: error_text_decisions.py <source root>
"""

import os
import re
import sys

ROOTS = ["app", "json", "shell", "engine", "ui/src"]
SKIP_DIRS = {"node_modules", "testing", "testdata", "dist"}

# Where an error's text comes from.
CPP_SOURCES = r"(?:\berror\b|\bfull_text\b|\berror_text\b|\buser_error\b|\bmessage\b|\bcauses\b)"
TS_SOURCES = r"(?:\berrorText\b|\bstripErrorPrefix\b|\.message\b|\bhumaniseError\b)"
CPP_SEARCH = r"(?:\.|->)\s*(?:find|rfind|starts_with|ends_with|contains|find_first_of)\s*\("
TS_SEARCH = r"\.\s*(?:includes|startsWith|endsWith|indexOf|lastIndexOf|match|matchAll|search)\s*\("

# Texts searched that are no decision on an error's meaning: file, the whole line, why.
ALLOWED = [
    ("ui/src/lib/errors.ts", "const lineBreak = raw.search(/\\r?\\n/);",
     "cuts the shown text at its first line break"),
    # The lock is told by its code; the minutes it has left reach the page only in its sentence.
    ("ui/src/views/signin/SignInView.svelte", "const found = LOCK_MINUTES.exec(errorText(failure));",
     "the minutes a sign-in lock has left"),
    # A failure that reports its system's number only in its text, "(os error N)": read in one
    # place into a code, which is what callers decide on.
    ("engine/blobs/transfer_error.cpp", "const auto at = text.find(marker);", "the number of an os error"),
]


def is_test(path):
    name = os.path.basename(path)
    return name.endswith("_test.cpp") or ".test." in name or "fixture" in name


def sources(root):
    for top in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
            for name in files:
                path = os.path.join(folder, name)
                if name.endswith((".cpp", ".hpp", ".ts", ".svelte")) and not is_test(path):
                    yield path


def strip_comment(line, ts):
    at = line.find("//")
    return line if at < 0 else line[:at]


def findings(path, text):
    ts = path.endswith((".ts", ".svelte"))
    source = TS_SOURCES if ts else CPP_SOURCES
    search = TS_SEARCH if ts else CPP_SEARCH
    lines = [strip_comment(line, ts) for line in text.splitlines()]
    declare = (r"(?:const|let|var)\s+(\w+)(?:\s*:\s*[\w<>\[\]| ]+)?\s*=\s*(.*)" if ts else
               r"(?:std::string(?:_view)?|auto)\s*&?\s+(\w+)\s*=\s*(.*)")
    # Names holding an error's text, followed through assignments until nothing new is found.
    names = set()
    while True:
        known = source + ("|" + "|".join(r"\b%s\b" % re.escape(n) for n in sorted(names)) if names else "")
        found = set(names)
        for line in lines:
            for m in re.finditer(declare, line):
                if re.search(known, m.group(2)):
                    found.add(m.group(1))
        if found == names:
            break
        names = found
    receivers = [source] + [r"\b%s\b" % re.escape(n) for n in sorted(names)]
    receiver = "(?:" + "|".join(receivers) + ")"
    # The receiver is a text of an error: `text.find(`, `error().starts_with(`,
    # `errorText(e).includes(`; or a pattern tests one: `/x/.test(raw)`, `phrase.test(lower)`.
    patterns = [
        re.compile(receiver + r"(?:\s*\([^()]*\))?" + search),
        re.compile(r"\.\s*(?:test|exec)\s*\(\s*" + receiver),
        re.compile(r"std::regex_(?:search|match)\s*\(\s*" + receiver),
    ]
    for number, line in enumerate(lines, 1):
        if any(p.search(line) for p in patterns):
            yield number, line.strip()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    bad = []
    for path in sorted(sources(root)):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for number, line in findings(path, text):
            if any(rel == f and snippet == line for f, snippet, _ in ALLOWED):
                continue
            bad.append(f"{rel}:{number}: {line}")
    if bad:
        print("These lines decide on an error's text; give the outcome a code instead:")
        print("\n".join(bad))
        return 1
    print("no decision on an error's text")
    return 0


if __name__ == "__main__":
    sys.exit(main())
