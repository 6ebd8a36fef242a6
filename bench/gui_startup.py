#!/usr/bin/env python3
"""Start-up and idle figures of the panel next to a bare Qt Widgets window.

  bench/gui_startup.py BUILD_DIR [--runs N] [--idle-seconds S] [--baseline OTHER_BUILD_DIR]

Run inside scripts/sandbox.sh (bench/gui_startup.sh does that): it starts its own Xvfb.
Prints figures only; never fails on a figure.

- launch to first frame: from just before the program is started to the monotonic time it
  prints once its window has painted (ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1); median of N runs,
  on the offscreen platform and under Xvfb, for the panel, a bare window showing one line of
  text (the floor for any window that draws text) and an empty one, and the panel's ratio to
  each, all in the same run; the runs take turns, so that a change in the machine's load
  meets all three alike;
- launch to first frame on the display: from just before the program is started to the
  moment the X server shows its 580 x 460 window whole, as a compositor sees it:
  bench_frame_watcher paints the root magenta and follows the window through the DAMAGE
  extension until no pixel of it is the root's colour; median of N runs, the three programs
  in turns, each ended once its frame is whole (the probe's early exit is not used, so that
  nothing cuts the frame short);
- CPU time of those runs, launch to exit just after the first frame, which a busy machine
  disturbs far less than the wall time;
- peak RSS of those runs (the kernel's ru_maxrss);
- CPU time and context switches (of all its threads) of the shown window left idle for S
  seconds under Xvfb, the latter a count of wake-ups: a window whose timers are all stopped
  sleeps throughout; and the same for the panel watching the validator double it started,
  which answers its health checks (every 10 s) throughout.
  The panel starts its server on its own just after launch and shows the busy spinner until
  that attempt is over (here it fails: nobody answers for the update service), which is
  animation, not idle; the idle window opens only once the program has gone quiet for a
  second (at most --settle-seconds after launch), and the time that took is printed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGET_FIRST_FRAME_RATIO = 1.2  # to the window with one line of text
TARGET_DISPLAYED_FRAME_RATIO = 1.25  # the same, as the X server shows it
TARGET_EXTRA_RSS_KB = 10 * 1024


def runtime_folder():
    """A runtime folder on tmpfs, as a desktop login has (/run/user/UID).

    The single-instance lock is synced to its disk when taken; on the sandbox's temporary
    folder, on disk here, that sync alone took milliseconds that no desktop pays."""
    folder = tempfile.mkdtemp(prefix="ardelo-bench-runtime.")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700", "tmpfs", folder], check=True)
    return folder


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolock", "-screen", "0", "1280x800x24"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        display += chunk
    os.close(read_end)
    return xvfb, ":" + display.decode().strip()


def environment(platform, display, home, runtime):
    env = dict(os.environ)
    env["HOME"] = home
    env["XDG_RUNTIME_DIR"] = runtime
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_DOCUMENTS_DIR", None)
    env["QT_QPA_PLATFORM"] = platform
    if display:
        env["DISPLAY"] = display
    return env


def first_frame(program, env):
    env = dict(env, ARDELO_BENCH_EXIT_ON_FIRST_FRAME="1")
    started = time.monotonic_ns()
    process = subprocess.Popen(program, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    painted = None
    for line in process.stdout:
        if line.startswith(b"first-frame-ns "):
            painted = int(line.split()[1])
            break
    process.stdout.close()
    _, status, usage = os.wait4(process.pid, 0)
    if painted is None:
        raise RuntimeError(f"{program} exited ({status}) without a first frame")
    return (painted - started) / 1e6, usage.ru_maxrss, (usage.ru_utime + usage.ru_stime) * 1e3


def displayed_frame(program, env, watcher):
    """Milliseconds from launch until the X server shows the program's window whole."""
    watching = subprocess.Popen([watcher, "--size", "580x460"], env=env,
                                stdout=subprocess.PIPE)
    if watching.stdout.readline().strip() != b"ready":
        raise RuntimeError("the frame watcher did not start")
    started = time.monotonic_ns()
    process = subprocess.Popen(program, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    line = watching.stdout.readline()
    watching.wait()
    process.terminate()
    process.wait()
    if not line.startswith(b"drawn-ns "):
        raise RuntimeError(f"{program}: no whole frame on the display")
    return (int(line.split()[1]) - started) / 1e6


def ticks_and_switches(pid):
    """The process's CPU ticks, and each thread's wake-ups and nanoseconds on a CPU."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    # Every thread's, by thread: the network side wakes threads of its own, and a thread
    # that ends takes its counts with it.
    threads = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                switches = sum(int(line.split()[1]) for line in status if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                on_cpu_ns = int(schedstat.read().split()[0])
        except FileNotFoundError:
            continue
        threads[task] = (switches, on_cpu_ns)
    return ticks, threads


def wake_ups(before, after):
    """Wake-ups between two readings, of the threads alive at the second."""
    return sum(count - before.get(task, (0, 0))[0] for task, (count, _) in after.items())


def on_cpu_ms(before, after):
    """Time on a CPU between two readings, to the nanosecond, of the threads alive at the
    second: the ticks count in whole 10 ms."""
    return sum(ns - before.get(task, (0, 0))[1] for task, (_, ns) in after.items()) / 1e6


QUIET_WAKE_UPS_PER_SECOND = 5


def settle(pid, longest):
    """Seconds from launch until `pid` first spends a whole second all but asleep."""
    launched = time.monotonic()
    time.sleep(3)  # shown, and the automatic start under way
    _, switches = ticks_and_switches(pid)
    while time.monotonic() - launched < longest:
        time.sleep(1)
        _, now = ticks_and_switches(pid)
        if wake_ups(switches, now) <= QUIET_WAKE_UPS_PER_SECOND:
            break
        switches = now
    return time.monotonic() - launched


def idle(program, env, seconds, longest_settle):
    process = subprocess.Popen(program, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    settled = settle(process.pid, longest_settle)
    ticks_before, switches_before = ticks_and_switches(process.pid)
    time.sleep(seconds)
    ticks_after, switches_after = ticks_and_switches(process.pid)
    process.terminate()
    _, _, usage = os.wait4(process.pid, 0)
    cpu_ms = (ticks_after - ticks_before) * 1000 / os.sysconf("SC_CLK_TCK")
    return (cpu_ms, on_cpu_ms(switches_before, switches_after),
            wake_ups(switches_before, switches_after), usage.ru_maxrss, settled)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--settle-seconds", type=float, default=30,
                        help="longest wait for the program to go quiet before the idle window")
    parser.add_argument("--baseline",
                        help="another build whose panel takes its turn in the same runs, "
                             "to compare a change with what came before it")
    args = parser.parse_args()
    panel = [os.path.join(args.build_dir, "src", "ardelo-validator")]
    bare = [os.path.join(args.build_dir, "bench", "bench_bare_window")]
    labelled = bare + ["--label"]

    xvfb, display = start_xvfb()
    runtime = runtime_folder()
    try:
        with tempfile.TemporaryDirectory() as home:
            programs = (("bare", bare), ("label", labelled), ("panel", panel))
            if args.baseline:
                programs += (("baseline", [os.path.join(args.baseline, "src", "ardelo-validator")]),)
            for platform, shown_on in (("offscreen", None), ("xcb", display)):
                env = environment(platform, shown_on, home, runtime)
                for _, program in programs:
                    first_frame(program, env)  # warm the page cache
                runs = {name: [] for name, _ in programs}
                for _ in range(args.runs):
                    for name, program in programs:
                        runs[name].append(first_frame(program, env))
                ms = {name: statistics.median(r[0] for r in runs[name]) for name in runs}
                kb = {name: statistics.median(r[1] for r in runs[name]) for name in runs}
                cpu = {name: statistics.median(r[2] for r in runs[name]) for name in runs}
                to_label = ms["panel"] / ms["label"]
                print(f"[{platform}] launch to first frame, median of {args.runs}: "
                      f"panel {ms['panel']:.1f} ms, one line of text {ms['label']:.1f} ms, "
                      f"empty {ms['bare']:.1f} ms; panel x{to_label:.2f} the one line of text "
                      f"(target <= x{TARGET_FIRST_FRAME_RATIO}"
                      f"{', met' if to_label <= TARGET_FIRST_FRAME_RATIO else ', not met'}), "
                      f"x{ms['panel'] / ms['bare']:.2f} the empty window")
                # CPU time holds still when other work shares the machine; the launch's wall
                # time does not.
                print(f"[{platform}] CPU time to first frame and exit, median: "
                      f"panel {cpu['panel']:.1f} ms, one line of text {cpu['label']:.1f} ms, "
                      f"empty {cpu['bare']:.1f} ms; panel x{cpu['panel'] / cpu['label']:.2f} "
                      f"the one line of text, x{cpu['panel'] / cpu['bare']:.2f} the empty window"
                      + (f"; baseline panel {cpu['baseline']:.1f} ms "
                         f"(x{cpu['baseline'] / cpu['label']:.2f}, "
                         f"x{cpu['baseline'] / cpu['bare']:.2f})" if args.baseline else ""))
                if args.baseline:
                    print(f"[{platform}] baseline panel {ms['baseline']:.1f} ms "
                          f"(x{ms['baseline'] / ms['label']:.2f} the one line of text, "
                          f"x{ms['baseline'] / ms['bare']:.2f} the empty window), "
                          f"peak RSS {kb['baseline'] / 1024:.1f} MB")
                print(f"[{platform}] peak RSS at first frame: panel {kb['panel'] / 1024:.1f} MB, "
                      f"one line of text {kb['label'] / 1024:.1f} MB, "
                      f"empty {kb['bare'] / 1024:.1f} MB "
                      f"(panel +{(kb['panel'] - kb['bare']) / 1024:.1f} MB over the empty window, "
                      f"target <= +{TARGET_EXTRA_RSS_KB / 1024:.0f} MB)")

            env = environment("xcb", display, home, runtime)
            watcher = os.path.join(args.build_dir, "bench", "bench_frame_watcher")
            for _, program in programs:
                displayed_frame(program, env, watcher)  # warm the page cache
            shown = {name: [] for name, _ in programs}
            for _ in range(args.runs):
                for name, program in programs:
                    shown[name].append(displayed_frame(program, env, watcher))
            ms = {name: statistics.median(r) for name, r in shown.items()}
            to_label = ms["panel"] / ms["label"]
            print(f"[xcb, on the display] launch to the whole first frame, median of "
                  f"{args.runs}: panel {ms['panel']:.1f} ms, one line of text "
                  f"{ms['label']:.1f} ms, empty {ms['bare']:.1f} ms; panel x{to_label:.2f} "
                  f"the one line of text (target <= x{TARGET_DISPLAYED_FRAME_RATIO}"
                  f"{', met' if to_label <= TARGET_DISPLAYED_FRAME_RATIO else ', not met'}), "
                  f"x{ms['panel'] / ms['bare']:.2f} the empty window"
                  + (f"; baseline panel {ms['baseline']:.1f} ms "
                     f"(x{ms['baseline'] / ms['label']:.2f})" if args.baseline else ""))

            with tempfile.TemporaryDirectory() as watching_home:
                # The double in the validator's place: the automatic start runs it, and the
                # panel then checks on it while it sits idle.
                data = os.path.join(watching_home, "Documents", "ardelo")
                os.makedirs(data)
                shutil.copy(os.path.join(args.build_dir, "tests", "doubles", "kestavo",
                                         "Kestavo.exe"), os.path.join(data, "Kestavo.exe"))
                watching = environment("xcb", display, watching_home, runtime)
                requests = os.path.join(data, "kestavo-double.requests")
                for name, program, program_env in (("bare", bare, env), ("panel", panel, env),
                                                   ("panel watching its validator", panel,
                                                    watching)):
                    cpu_ms, precise_ms, switches, peak_kb, settled = idle(program, program_env,
                                                              args.idle_seconds,
                                                              args.settle_seconds)
                    answered = ""
                    if program_env is watching:
                        # The start's own check and every health check since.
                        with open(requests) if os.path.exists(requests) else open(os.devnull) as r:
                            checks = sum("/config" in line for line in r)
                        answered = f", {checks} checks of /config answered since launch"
                    print(f"[xcb] {name} shown and idle for {args.idle_seconds:.0f} s "
                          f"(quiet {settled:.1f} s after launch): "
                          f"CPU {cpu_ms:.0f} ms in ticks, {precise_ms:.1f} ms by the scheduler "
                          f"({precise_ms / (args.idle_seconds * 10):.3f} %), "
                          f"{switches} wake-ups, peak RSS {peak_kb / 1024:.1f} MB{answered}")
                # The validator outlives the panel, as it does for the operators.
                subprocess.run(["pkill", "-KILL", "-x", "Kestavo.exe"], check=False)
    finally:
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["umount", runtime], check=False)
        os.rmdir(runtime)


if __name__ == "__main__":
    sys.exit(main())
