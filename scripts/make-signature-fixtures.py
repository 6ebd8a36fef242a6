#!/usr/bin/env python3
"""Makes the signature table's minisign files in tests/fixtures/signature/, once, with
minisign and the test keys (tests/fixtures/update-key, the maker's; tests/fixtures/other-key,
someone else's, made here if it is missing). Every signature is given its trusted comment,
so none carries the signing time: Ed25519 signatures are deterministic, and running this
again writes the same files byte for byte. The suites only read them, on Linux and under
Wine alike (Wine cannot wait for a Linux program such as minisign).

The signed body is the table's too: 200 000 bytes, the SHA-256 digests of the numbers 0 to
6249 as 4-byte big-endian integers, one after the other (test_signature.cpp makes the same).

  scripts/make-signature-fixtures.py
"""
import hashlib
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"
OUT = FIXTURES / "signature"
MAKER_KEY = FIXTURES / "update-key" / "minisign.key"
OTHER_KEY = FIXTURES / "other-key" / "minisign.key"

# minisign's own trusted comment, at a fixed signing time.
SIGNED_AT = 1714521600  # 2024-05-01 00:00:00 UTC


def own_comment(file_name, hashed=True):
    return f"timestamp:{SIGNED_AT}\tfile:{file_name}" + ("\thashed" if hashed else "")


def body():
    return b"".join(hashlib.sha256(n.to_bytes(4, "big")).digest() for n in range(6250))


# name: (signed bytes, secret key, trusted comment, further minisign options)
def cases(full):
    return {
        "genuine": (full, MAKER_KEY, own_comment("KestavoWindows"), []),
        "empty-file": (b"", MAKER_KEY, own_comment("KestavoWindows"), []),
        "only-file-field": (full, MAKER_KEY, "file:KestavoWindows", []),
        "legacy": (full, MAKER_KEY, own_comment("KestavoWindows", hashed=False), ["-l"]),
        "signed-by-someone-else": (full, OTHER_KEY, own_comment("KestavoWindows"), []),
        "another-file-name": (full, MAKER_KEY, own_comment("Other.exe"), []),
        "no-file-field": (full, MAKER_KEY, "timestamp:1", []),
        "file-name-as-prefix": (full, MAKER_KEY, "file:KestavoWindows.old", []),
        "file-field-not-own": (full, MAKER_KEY, "xfile:KestavoWindows", []),
        "another-body": (full[:1000], MAKER_KEY, own_comment("KestavoWindows"), []),
    }


def minisign(*arguments):
    subprocess.run(["minisign", *map(str, arguments)], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def main():
    if not OTHER_KEY.exists():
        # Random, unlike the signatures: made once, then kept with the fixtures.
        OTHER_KEY.parent.mkdir(parents=True, exist_ok=True)
        minisign("-G", "-W", "-p", OTHER_KEY.with_suffix(".pub"), "-s", OTHER_KEY)
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        signed = pathlib.Path(work) / "KestavoWindows"
        for name, (data, key, comment, options) in cases(body()).items():
            signed.write_bytes(data)
            minisign("-S", "-s", key, "-m", signed, "-x", OUT / f"{name}.minisig", "-t", comment,
                     *options)
    print(f"signature fixtures in {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    sys.exit(main())
