#!/usr/bin/env python3
"""Runs the Windows suites (those of the windows test preset) under Wine, each as ctest
would run it (its working directory, environment and time-out), but with its output in
ARTIFACTS/NAME.out instead of a pipe: a console host that Wine starts for a suite's child
(taskkill, icacls) can outlive the suite and hold on to that pipe, and ctest would wait for
it until the suite's time-out. Prints each suite's result; fails if any failed.

  run-suites.py ARTIFACTS        (from scripts/windows/4-suites.sh, inside the sandbox)
"""
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def suites():
    listing = subprocess.run(["ctest", "--preset", "windows", "--show-only=json-v1"], cwd=ROOT,
                             check=True, capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        env.update(entry.split("=", 1) for entry in props.get("ENVIRONMENT", []))
        yield (test["name"], props["WORKING_DIRECTORY"], env,
               ["timeout", str(int(props.get("TIMEOUT", 300)))] + test["command"])


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    artifacts = pathlib.Path(argv[0])
    status = 0
    for name, folder, env, command in suites():
        with open(artifacts / f"{name}.out", "wb") as output:
            passed = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=subprocess.STDOUT).returncode == 0
        print(f"windows suite {name}: {'Passed' if passed else 'Failed'}", flush=True)
        status = status or (0 if passed else 1)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
