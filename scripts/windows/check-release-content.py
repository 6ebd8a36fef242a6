#!/usr/bin/env python3
"""Looks for what only a test build carries in a Windows build's files: the test minisign
public key, the update-service double's address and the first-frame probe's names, each as
bytes, as UTF-16 (what QStringLiteral stores on Windows) and as a symbol's part.

  check-release-content.py [--expect-present] TEST_KEY.pub PATH...

PATHs are files or folders (searched whole). Without --expect-present, fails if any file
holds any of them; with it, fails unless each is found in some file, which shows on a test
build that the search sees what it looks for.
"""
import pathlib
import sys


def needles(public_key_file):
    key = pathlib.Path(public_key_file).read_text().splitlines()[1].strip()
    return {
        "the test public key": key,
        "the update-service double's address": "localhost:18443",
        "the first-frame probe": "exitOnFirstFrameIfAsked",
        "the first-frame probe's switch": "ARDELO_BENCH_EXIT_ON_FIRST_FRAME",
        "the first-frame probe's output": "first-frame-ns",
    }


def files(paths):
    for path in map(pathlib.Path, paths):
        if path.is_dir():
            yield from sorted(p for p in path.rglob("*") if p.is_file())
        elif path.is_file():
            yield path
        else:
            sys.exit(f"check-release-content: no {path}")


def main(argv):
    expect_present = argv[:1] == ["--expect-present"]
    if expect_present:
        argv = argv[1:]
    if len(argv) < 2:
        sys.exit(__doc__)
    wanted = needles(argv[0])
    found = {name: [] for name in wanted}
    checked = 0
    for path in files(argv[1:]):
        data = path.read_bytes()
        checked += 1
        for name, text in wanted.items():
            if any(form in data for form in (text.encode(), text.encode("utf-16-le"))):
                found[name].append(str(path))
    if checked == 0:
        sys.exit("check-release-content: no files to check")
    if expect_present:
        missing = [name for name, where in found.items() if not where]
        for name in missing:
            print(f"not found: {name}", file=sys.stderr)
        return 1 if missing else 0
    status = 0
    for name, where in found.items():
        for path in where:
            print(f"{path} holds {name}", file=sys.stderr)
            status = 1
    if status == 0:
        print(f"{checked} files hold nothing of the test build")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
