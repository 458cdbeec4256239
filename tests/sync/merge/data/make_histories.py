#!/usr/bin/env python3
"""Writes the versions a Markdown file of this repository went through, as a chain of line
diffs, for GitAgreementTest: CI checks out no history, so the versions travel as test data.

    tests/sync/merge/data/make_histories.py [revision]

Run from the repository's root; revision defaults to HEAD. Each file's distinct versions, in
the order of the history (oldest first), are written to data/<name>.history:

    = ...                 a new version: the lines of the one before, changed by the hunks below
    @ <from> <removed>    remove <removed> lines at line <from> (0-based, in the version before)
                          and put in the lines that follow
    +<text>               a line put in (its line end is \n)
    \\                     the line above has no line end
"""
import pathlib
import subprocess
import sys

FILES = {"docs/design.md": "design.md.history", "README.md": "readme.md.history"}


def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True).stdout


def versions(revision, path):
    commits = git("log", "--reverse", "--topo-order", "--format=%H", revision, "--", path).decode().split()
    blobs = []
    for commit in commits:
        found = subprocess.run(["git", "rev-parse", "--verify", "--quiet", f"{commit}:{path}"], capture_output=True)
        blob = found.stdout.decode().strip()
        if found.returncode == 0 and blob not in blobs:
            blobs.append(blob)
    return blobs


def hunks(before, after):
    """Yields (from, removed, [[text, ended]]) of git's -U0 diff of two blobs (the first: of none)."""
    if before is None:
        text = git("cat-file", "blob", after)
        lines = [[line, True] for line in text.split(b"\n")]
        if lines[-1][0] == b"":
            lines.pop()
        else:
            lines[-1][1] = False
        yield (0, 0, lines)
        return
    out = git("diff", "-U0", "--no-color", "--no-ext-diff", before, after).split(b"\n")
    current = None
    last_sign = None
    for line in out:
        if line.startswith(b"@@ "):
            if current:
                yield current
            old = line.split(b" ")[1][1:].split(b",")
            start = int(old[0])
            count = int(old[1]) if len(old) > 1 else 1
            current = (start if count == 0 else start - 1, count, [])
        elif current is None:
            continue
        elif line.startswith(b"+"):
            current[2].append([line[1:], True])
        elif line.startswith(b"\\") and current[2] and last_sign == b"+":
            current[2][-1][1] = False
        if line[:1] in (b"+", b"-", b" "):
            last_sign = line[:1]
    if current:
        yield current


def main():
    revision = sys.argv[1] if len(sys.argv) > 1 else "HEAD"
    here = pathlib.Path(__file__).resolve().parent
    for path, name in FILES.items():
        chain = []
        previous = None
        for blob in versions(revision, path):
            chain.append(b"=")
            for start, removed, added in hunks(previous, blob):
                chain.append(b"@ %d %d" % (start, removed))
                for text, ended in added:
                    chain.append(b"+" + text)
                    if not ended:
                        chain.append(b"\\")
            previous = blob
        (here / name).write_bytes(b"\n".join(chain) + b"\n")


if __name__ == "__main__":
    main()
