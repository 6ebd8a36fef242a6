#!/usr/bin/env python3
"""Runs for the Windows suites under Wine the Linux programs that they cannot start and wait
for themselves (the update-service double, minisign, and chown, which gives a file to
another user: Wine shows it with an owner SID that is not the user's), on this side of
Wine, at their request over loopback (tests/support/host_programs.h is the other end).

A request is one connection: a JSON line {"program": PATH, "arguments": [...], "folder":
PATH, "wait": BOOL}, with Unix paths. With "wait", the program runs to its end and the
answer is a JSON line {"status": N, "output": TEXT}. Without, the program's first line on
standard output is passed on (the double's port) and the program runs until the suite
closes the connection (or its process ends), then it is killed. Only the programs named
on the command line are run.

  host-programs.py PORT PROGRAM...    (from scripts/windows/4-suites.sh, in the sandbox)
"""
import json
import socketserver
import subprocess
import sys
import threading

ALLOWED = set()


class Request(socketserver.StreamRequestHandler):
    def handle(self):
        request = json.loads(self.rfile.readline())
        if request["program"] not in ALLOWED:
            self.wfile.write(b'{"status": -1, "output": "not a program of the run"}\n')
            return
        command = [request["program"]] + request["arguments"]
        folder = request.get("folder") or None
        if request.get("wait", True):
            done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600,
                                  check=False)
            answer = {"status": done.returncode, "output": done.stdout.decode(errors="replace")}
            self.wfile.write(json.dumps(answer).encode() + b"\n")
            return
        process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE)
        try:
            self.wfile.write(process.stdout.readline())
            self.wfile.flush()
            # The rest of its output is read and dropped, so that it never waits on the pipe.
            threading.Thread(target=process.stdout.read, daemon=True).start()
            self.rfile.read()
        finally:
            process.kill()
            process.wait()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    ALLOWED.update(argv[1:])
    with Server(("127.0.0.1", int(argv[0])), Request) as server:
        print("listening", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
