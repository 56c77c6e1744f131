#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

"""The game against the baseline program: frame cost, start-up and memory under Xvfb, and
instructions per turn under callgrind, with the game's own work per turn from rallo_bench.

Run through bench/run, which builds the programs first.

The window runs are timed here rather than by hyperfine or perf stat -r: each frame waits for
the present, so a run's wall time is its frame count over 60 Hz for both programs; the figures
that tell them apart (CPU per frame, exec to the first present, peak memory) come from wait4
and from the forwarding library's report; and a pair runs back to back, one after the other,
so that the drift of a shared machine stays out of its ratio. Instructions are counted by
callgrind, as virtual machines often have no hardware counters for perf."""

import argparse
import json
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TARGETS = {
    "cpu": 1.03,      # CPU seconds per frame, game / baseline
    "start": 1.05,    # exec to first present, game / baseline
    "rss": 1.05,      # peak resident memory, game / baseline
    "share": 1.0,     # the game's own work per turn, % of the baseline's CPU per frame
    "instr": 3000,    # instructions per turn, game minus baseline
}


class RunFailed(RuntimeError):
    """A program of the comparison that failed: the command, how it ended and its standard
    error, so that the message is the program's own word and not a bare exit status."""

    def __init__(self, command, how, stderr):
        text = stderr.rstrip("\n")
        if len(text) > 4000:
            text = "...\n" + text[-4000:]
        super().__init__(f"{' '.join(command)}: {how}\n"
                         + (f"its standard error:\n{text}" if text else "nothing on its standard error"))


def run_checked(command, timeout, context="", **kwargs):
    """Runs COMMAND to its end with its output captured; raises RunFailed unless it exits 0.
    CONTEXT, such as the environment that matters, follows the command in the message."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as expired:
        stderr = expired.stderr or b""
        raise RunFailed(command, f"killed after {timeout} s{context}",
                        stderr.decode(errors="replace") if isinstance(stderr, bytes) else stderr)
    if result.returncode != 0:
        how = (f"exited with status {result.returncode}" if result.returncode > 0 else
               f"killed by signal {-result.returncode}")
        raise RunFailed(command, how + context, result.stderr)
    return result


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return {"nproc": os.cpu_count(), "cpu": model}


def screen():
    """The screen of tests/support/court.hpp, which the tests' servers have: "WIDTHxHEIGHT"."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                        "court.hpp")
    size = {}
    with open(path) as court:
        for line in court:
            found = re.fullmatch(r"constexpr int Screen(Width|Height) = ([0-9]+);",
                                 line.rstrip("\n"))
            if found:
                size[found.group(1)] = found.group(2)
    if set(size) != {"Width", "Height"}:
        raise RuntimeError("no screen size in " + path)
    return size["Width"] + "x" + size["Height"]


class Xvfb:
    """A private X server on a free display, ended by its PID: the server the tests start
    (tests/support/xvfb.cpp and xvfb.sh), with the same options."""

    def __init__(self):
        read_end, write_end = os.pipe()
        # Its output is kept for the message of a server that never takes clients.
        self.log = tempfile.TemporaryFile(mode="w+")
        self.command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen() + "x24",
                        "-nolisten", "tcp", "-noreset"]
        self.process = subprocess.Popen(self.command, pass_fds=(write_end,),
                                        stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    self.fail("reported no display in 10 s")
                chunk = os.read(read_end, 16)
                if not chunk:
                    self.fail("exited before reporting a display")
                number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def fail(self, how):
        self.close()
        self.log.seek(0)
        raise RunFailed(self.command, how, self.log.read())

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class WindowRun:
    """One program under the forwarding SDL on one display, from exec to its exit. Started
    with posix_spawn; ended by its PID if it outlives its time or the runner stops."""

    def __init__(self, program, args, display, scratch, tag):
        self.program = program
        self.report = os.path.join(scratch, tag + ".report")
        self.out = os.path.join(scratch, tag + ".out")
        self.err = os.path.join(scratch, tag + ".err")
        if os.path.exists(self.report):
            os.remove(self.report)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/tmp"),
            "DISPLAY": display,
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "LD_LIBRARY_PATH": os.path.join(args.build, "bench", "forward"),
            "RALLO_BENCH_FRAMES": str(args.frames),
            "RALLO_BENCH_REPORT": self.report,
        }
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, self.out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
            (os.POSIX_SPAWN_OPEN, 2, self.err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        ]
        self.display = display
        self.library_path = env["LD_LIBRARY_PATH"]
        self.deadline = time.monotonic() + args.frames / 20 + 30
        previous = os.getcwd()
        os.chdir(args.root)  # the programs open ./assets
        try:
            self.started = time.monotonic_ns()
            self.pid = os.posix_spawn(program, [program], env, file_actions=actions)
        finally:
            os.chdir(previous)
        self.result = None

    def poll(self):
        """True once the program has ended and its figures are read."""
        if self.result is not None:
            return True
        done, status, usage = os.wait4(self.pid, os.WNOHANG)
        if done != self.pid:
            if time.monotonic() > self.deadline:
                raise RuntimeError(f"{self.program} ran past its time")
            return False
        self.pid = None
        self.result = self.figures(status, usage)
        return True

    def stop(self):
        if self.pid is not None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = None

    def figures(self, status, usage):
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            how = (f"exited with status {os.WEXITSTATUS(status)}" if os.WIFEXITED(status) else
                   f"killed by signal {os.WTERMSIG(status)}")
            with open(self.err) as text:
                raise RunFailed([self.program], how + f" (DISPLAY={self.display}, LD_LIBRARY_PATH="
                                f"{self.library_path})", text.read())
        if os.path.getsize(self.out) != 0:
            raise RuntimeError(f"{self.program} wrote to standard output")
        r = read_report(self.report)
        frames = int(r["presents"])
        cpu = usage.ru_utime + usage.ru_stime
        cpu_at_first = int(r["first_present_cpu_ns"]) / 1e9
        return {
            "renderer": r.get("renderer", "?"),
            "frames": frames,
            "cpu_per_frame": cpu / frames,
            # Without the set-up: the frames after the first, up to the end of teardown.
            "steady_cpu_per_frame": (cpu - cpu_at_first) / (frames - 1),
            "start": (int(r["first_present_ns"]) - self.started) / 1e9,
            "rss_kb": usage.ru_maxrss,
        }


def run_together(starts):
    """Starts every run at once and waits for all of them; returns their figures."""
    runs = []
    try:
        for start in starts:
            runs.append(start())
        while not all([run.poll() for run in runs]):
            time.sleep(0.02)
        return [run.result for run in runs]
    finally:
        for run in runs:
            run.stop()


def read_report(path):
    report = {}
    with open(path) as lines:
        for line in lines:
            key, _, value = line.strip().partition(" ")
            report[key] = value
    return report


def compare_windows(args, programs):
    """Alternating pairs, one program after the other on one server; or, with --together,
    both at once on two servers of their own, so that both see the same load."""
    runs = {name: [] for name in programs}
    names = list(programs)
    with tempfile.TemporaryDirectory(prefix="rallo-bench-") as scratch:
        servers = []
        try:
            for _ in range(2 if args.together else 1):
                servers.append(Xvfb())

            def starter(name, server, tag):
                return lambda: WindowRun(programs[name], args, servers[server].display,
                                         scratch, tag)

            # One round to warm the file cache and the servers, not counted.
            for pair in range(-1, args.pairs):
                order = names if pair % 2 == 0 else names[::-1]
                tags = [f"{name}-{pair}" for name in order]
                if args.together:
                    results = run_together([starter(name, i, tag)
                                            for i, (name, tag) in enumerate(zip(order, tags))])
                else:
                    results = [run_together([starter(name, 0, tag)])[0]
                               for name, tag in zip(order, tags)]
                if pair >= 0:
                    for name, result in zip(order, results):
                        runs[name].append(result)
        finally:
            for server in servers:
                server.close()
    return runs


def callgrind_total(program, env, cwd, scratch, tag):
    out = os.path.join(scratch, tag + ".callgrind")
    # valgrind's own lines go to a file of theirs, so that standard error is the program's.
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
               "--log-file=" + os.path.join(scratch, tag + ".valgrind"), program]
    settings = " ".join(f"{key}={value}" for key, value in env.items()
                        if key not in ("PATH", "HOME"))
    run_checked(command, 300, f" (in {cwd}, with {settings})", env=env, cwd=cwd)
    with open(out) as lines:
        for line in lines:
            if line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in " + out)


def count_instructions(args, programs, double, env_for):
    """Instructions per turn, game minus baseline, against one SDL double: over a whole run
    of N turns divided by N, and between a short and a long run, which leaves start-up and
    teardown out."""
    short, long_ = args.turns // 4, args.turns
    totals = {}
    with tempfile.TemporaryDirectory(prefix="rallo-callgrind-") as scratch:
        for name, program in programs.items():
            for turns in (short, long_):
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": os.environ.get("HOME", "/tmp")}
                env.update(env_for(turns, scratch))
                totals[name, turns] = callgrind_total(program, env, args.root, scratch,
                                                      f"{double.replace('/', '_')}-{name}-{turns}")
    whole = (totals["game", long_] - totals["baseline", long_]) / long_
    marginal = ((totals["game", long_] - totals["game", short]) -
                (totals["baseline", long_] - totals["baseline", short])) / (long_ - short)
    return {
        "double": double,
        "turns": long_,
        "game_total": totals["game", long_],
        "baseline_total": totals["baseline", long_],
        "game_per_turn": (totals["game", long_] - totals["game", short]) / (long_ - short),
        "baseline_per_turn":
            (totals["baseline", long_] - totals["baseline", short]) / (long_ - short),
        "per_turn_whole_run": whole,
        "per_turn_marginal": marginal,
    }


def own_work(args):
    bench = os.path.join(args.build, "bench", "rallo_bench")
    result = run_checked(
        [bench, "--benchmark_filter=^BM_(update|draw|turn)/kind:-1$",
         "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
         "--benchmark_min_time=0.2", "--benchmark_format=json"], 120)
    medians = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            assert entry["time_unit"] == "ns"
            medians[entry["run_name"].split("/")[0]] = entry["cpu_time"]
    return {"update_ns": medians["BM_update"], "draw_ns": medians["BM_draw"],
            "turn_ns": medians["BM_turn"]}


def verdict(value, target, smaller_is_better=True):
    ok = value <= target if smaller_is_better else value >= target
    return "ok" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--pairs", type=int, default=9, help="game/baseline pairs under Xvfb")
    parser.add_argument("--frames", type=int, default=300, help="frames per window run")
    parser.add_argument("--together", action="store_true",
                        help="run each pair at once, on two Xvfb servers")
    parser.add_argument("--against-itself", action="store_true",
                        help="run the baseline in the game's place, to see the noise floor")
    parser.add_argument("--turns", type=int, default=20000, help="turns per callgrind run")
    parser.add_argument("--no-window", action="store_true", help="skip the Xvfb comparison")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)
    args.build = os.path.abspath(args.build)

    programs = {"game": os.path.join(args.build, "parvolo"),
                "baseline": os.path.join(args.build, "bench", "rallo_baseline")}
    if args.against_itself:
        programs["game"] = programs["baseline"]
    results = {"machine": machine()}
    m = results["machine"]
    print(f"machine: {m['nproc']} CPUs, {m['cpu']}")

    t = time.monotonic()
    results["own"] = own_work(args)
    o = results["own"]
    print(f"own work per turn (rallo_bench, median of 5): update {o['update_ns']:.1f} ns, "
          f"draw {o['draw_ns']:.1f} ns, update+draw {o['turn_ns']:.1f} ns"
          f"  [{time.monotonic() - t:.0f} s]")

    t = time.monotonic()
    null_dir = os.path.join(args.build, "bench", "null")
    counts = [count_instructions(args, programs, "bench/null", lambda turns, _: {
        "LD_LIBRARY_PATH": null_dir, "RALLO_BENCH_FRAMES": str(turns)})]
    fake_dir = os.path.join(args.build, "tests", "fakesdl", "lib")
    if os.path.exists(os.path.join(fake_dir, "libSDL2.so")) and \
            os.path.exists(os.path.join(fake_dir, "libSDL2_ttf.so")):
        def fake_env(turns, scratch):
            script = os.path.join(scratch, f"maxturns-{turns}")
            with open(script, "w") as text:
                text.write(f"maxturns {turns}\n")
            return {"LD_LIBRARY_PATH": fake_dir, "FAKESDL_SCRIPT": script}
        try:
            counts.append(count_instructions(args, programs, "tests/fakesdl", fake_env))
        except RuntimeError as error:
            print(f"note: counting against tests/fakesdl failed: {error}", file=sys.stderr)
    results["instructions"] = counts
    for c in counts:
        print(f"instructions per turn against {c['double']} ({c['turns']} turns): game "
              f"{c['game_per_turn']:.0f}, baseline {c['baseline_per_turn']:.0f}, game minus "
              f"baseline {c['per_turn_marginal']:.0f} (whole runs / turns: "
              f"{c['per_turn_whole_run']:.0f})  [target <= {TARGETS['instr']}: "
              f"{verdict(c['per_turn_marginal'], TARGETS['instr'])}]")
    print(f"  [{time.monotonic() - t:.0f} s]")

    if args.no_window:
        write_json(args, results)
        return 0

    t = time.monotonic()
    runs = compare_windows(args, programs)
    med = {name: {key: statistics.median(r[key] for r in rs)
                  for key in ("cpu_per_frame", "steady_cpu_per_frame", "start", "rss_kb")}
           for name, rs in runs.items()}
    renderers = {name: sorted({r["renderer"] for r in rs}) for name, rs in runs.items()}
    frames = {name: sorted({r["frames"] for r in rs}) for name, rs in runs.items()}
    # Each pair runs back to back, so its ratio is free of the drift of a shared machine;
    # the median of the pair ratios is the figure that counts.
    pair_ratios = {key: sorted(g[key] / b[key] for g, b in zip(runs["game"], runs["baseline"]))
                   for key in med["game"]}
    ratio = {key: statistics.median(values) for key, values in pair_ratios.items()}
    ratio_of_medians = {key: med["game"][key] / med["baseline"][key] for key in med["game"]}
    share = o["turn_ns"] / (med["baseline"]["cpu_per_frame"] * 1e9) * 100
    results["window"] = {"pairs": args.pairs, "together": args.together, "frames": frames, "renderer": renderers,
                         "runs": runs, "median": med, "ratio": ratio, "pair_ratios": pair_ratios,
                         "ratio_of_medians": ratio_of_medians, "own_share_percent": share}
    mode = "run at once on two servers" if args.together else "one after the other"
    print(f"under Xvfb, {args.pairs} pairs ({mode}) of {frames['game']} frames, renderer "
          f"{renderers['game']} (game) / {renderers['baseline']} (baseline), medians"
          f"  [{time.monotonic() - t:.0f} s]:")
    rows = [
        ("CPU per frame (user+sys)", "cpu_per_frame", 1e3, "ms", TARGETS["cpu"]),
        ("  without set-up", "steady_cpu_per_frame", 1e3, "ms", None),
        ("exec to first present", "start", 1e3, "ms", TARGETS["start"]),
        ("peak resident memory", "rss_kb", 1 / 1024, "MiB", TARGETS["rss"]),
    ]
    for label, key, scale, unit, target in rows:
        line = (f"  {label:26} game {med['game'][key] * scale:8.3f} {unit:3}  baseline "
                f"{med['baseline'][key] * scale:8.3f} {unit:3}  game/baseline {ratio[key]:.3f} "
                f"(pairs {pair_ratios[key][0]:.3f}..{pair_ratios[key][-1]:.3f}, of medians "
                f"{ratio_of_medians[key]:.3f})")
        if target is not None:
            line += f"  [target <= {target}: {verdict(ratio[key], target)}]"
        print(line)
    print(f"  own work per turn: {o['turn_ns']:.0f} ns = {share:.4f} % of the baseline's CPU per "
          f"frame  [target < {TARGETS['share']} %: {'ok' if share < TARGETS['share'] else 'MISSED'}]")
    if args.against_itself:
        print("  (the baseline against itself: every ratio above is noise)")
    write_json(args, results)
    return 0


def write_json(args, results):
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=2)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RunFailed as failed:
        print(f"compare.py: {failed}", file=sys.stderr)
        sys.exit(1)
