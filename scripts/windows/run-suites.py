#!/usr/bin/env python3
"""Runs the Windows suites (those of the windows test preset) under Wine, each as ctest
would run it (its working directory, environment and time-out), but with its output in
ARTIFACTS/NAME.out instead of a pipe: a console host that Wine starts for a suite's child
(taskkill, icacls) can outlive the suite and hold on to that pipe, and ctest would wait for
it until the suite's time-out. Prints each suite's result and time; fails if any failed.
A suite that crashed fails, whatever its exit code: a fault on a worker of Wine's thread
pool can come as the suite exits and leave it status 0, so its output is looked at too (Qt's
crash handler, Wine's own report), and its line says "Crashed".

Each suite runs in a Wine prefix of its own, a copy of WINEPREFIX (the files that Wine only
reads hard-linked, the registry and the user folders copied), ended and removed after it: a
suite changes the user's registry (its Documents folder, the Run value) and ends processes
by name, which would reach into another suite's run in a shared prefix. Suites run JOBS at
a time (ARDELO_WINDOWS_JOBS, 4 unless set): those with a resource lock (the validator
double's port 5001, the Documents folder) one after the other on one of them, the rest on
the others.

  run-suites.py ARTIFACTS [NAME-REGEX]   (from scripts/windows/4-suites.sh, in the sandbox)
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
WINESERVER = "/usr/lib/wine/wineserver64"
# A fault as the suite's output tells it: Qt Test's crash handler, or Wine's report of an
# exception that nothing handled (an access violation is code 0xc0000005).
CRASH = re.compile(r"A crash occurred|Unhandled (page fault|exception)|access violation"
                   r"|Exception code\s*:\s*0xc0000005", re.IGNORECASE)
# The crash suite's panels fault on purpose, a thread made in them executing address 0x10,
# and Wine reports that fault like any other: it is that suite's subject, not its crash.
DELIBERATE_FAULT = re.compile(r"^wine: Unhandled page fault on execute access to 0+10 at "
                              r"address 0+10 .*$", re.MULTILINE)


def suites(pattern):
    listing = subprocess.run(["ctest", "--preset", "windows", "--show-only=json-v1"], cwd=ROOT,
                             check=True, capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        if pattern and not re.search(pattern, test["name"]):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        # Wine hands TZ on to its programs, whose C runtime (and Qt's local time with it)
        # reads "Europe/Madrid" as UTC while the system's clock is Madrid's: only a suite
        # that asks for a zone gets one, the others have the system's alone, as on a desk.
        env = {name: value for name, value in os.environ.items() if name != "TZ"}
        env.update(entry.split("=", 1) for entry in props.get("ENVIRONMENT", []))
        # Wine keeps Qt's variables (QT_*) of this side from its programs: those reach the
        # suite through the prefix's registry instead.
        qt = {name: env.pop(name) for name in list(env) if name.startswith("QT_")}
        yield (test["name"], props["WORKING_DIRECTORY"], env,
               ["timeout", str(int(props.get("TIMEOUT", 300)))] + test["command"],
               sorted(props.get("RESOURCE_LOCK", [])), qt)


def copy_prefix(base, copy, user_environment):
    """A prefix of the suite's own: what Wine writes (the registry, the users' folders) copied,
    the rest hard-linked; `user_environment` in the user's environment in the registry."""
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(["cp", "-al", str(base), str(copy)], check=True)
    for reg in copy.glob("*.reg"):
        reg.unlink()
        shutil.copy2(base / reg.name, reg)
    user = copy / "user.reg"
    lines = user.read_text().split("\n")
    at = next(i for i, line in enumerate(lines) if line.startswith("[Environment] "))
    values = [f'"{name}"="{value}"' for name, value in user_environment.items()]
    lines[at + 2:at + 2] = values  # after the key's line and its time
    user.write_text("\n".join(lines))
    users = copy / "drive_c" / "users"
    shutil.rmtree(users)
    shutil.copytree(base / "drive_c" / "users", users, symlinks=True)


def main(argv):
    if len(argv) not in (1, 2):
        sys.exit(__doc__)
    artifacts = pathlib.Path(argv[0])
    pattern = argv[1] if len(argv) == 2 else None
    base = pathlib.Path(os.environ["WINEPREFIX"])
    prefixes = base.parent / "suite-prefixes"
    prefixes.mkdir(exist_ok=True)
    jobs = int(os.environ.get("ARDELO_WINDOWS_JOBS", "4"))
    report = threading.Lock()

    def attempt(suite):
        name, folder, env, command, _, qt = suite
        prefix = prefixes / name
        copy_prefix(base, prefix, qt)
        env = dict(env, WINEPREFIX=str(prefix))
        # The log that the suite writes beside itself (-o NAME.log): none left of an earlier run.
        log = pathlib.Path(folder, f"{name}.log")
        log.unlink(missing_ok=True)
        with open(artifacts / f"{name}.out", "wb") as output:
            status = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=subprocess.STDOUT).returncode
        subprocess.run([WINESERVER, "-k"], env=env, check=False)
        subprocess.run([WINESERVER, "-w"], env=env, check=False)
        shutil.rmtree(prefix, ignore_errors=True)
        text = log.read_text(errors="replace") if log.exists() else ""
        output = DELIBERATE_FAULT.sub("", (artifacts / f"{name}.out").read_text(errors="replace"))
        # Crashed: a fault reported, or an end that is neither a failed check nor the
        # time-out, with no end of the run in its log.
        crashed = bool(CRASH.search(output) or CRASH.search(text)) or (
            status not in (0, 124) and "\nFAIL!" not in "\n" + text
            and "\nTotals:" not in "\n" + text)
        return status == 0 and not crashed, crashed

    def run(suite):
        name = suite[0]
        start = time.monotonic()
        passed, crashed = attempt(suite)
        verdict = "Passed" if passed else "Crashed" if crashed else "Failed"
        with report:
            print(f"windows suite {name}: {verdict} "
                  f"({time.monotonic() - start:.0f} s)", flush=True)
        return passed

    listed = list(suites(pattern))
    # Those that share a lock take turns on a worker of their own; the rest share the others.
    turns = [suite for suite in listed if suite[4]]
    free = [suite for suite in listed if not suite[4]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs - 1)) as pool:
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as queue:
            queued = queue.submit(lambda: [run(suite) for suite in turns])
            results = list(pool.map(run, free)) + queued.result()
    print(f"windows suites: {sum(results)} of {len(results)} passed", flush=True)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
