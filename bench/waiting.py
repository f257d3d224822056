#!/usr/bin/env python3
"""What waiting costs: the tool converting a source that arrives through a pipe from a slower
program (zcat), its processor time (user and system, every thread) against the same run with the
tool pinned to one processor, at the wall time of each; and, where this machine lets the benchmark
make a control group (root, cgroup v1 cpu or v2 with the cpu controller), the same pipeline under a
CPU quota of half a processor, its wall time against the tool pinned to one processor.

Usage: waiting.py TOOL SOURCE.gz LAYOUT OUTPUT ROUNDS"""
import os
import statistics
import subprocess
import sys
import time


def run(tool, source, layout, output, pin=None, group=None):
    """One pipeline: the wall time, and the tool's processor time in seconds."""
    def enter():
        if group:
            with open(os.path.join(group, "cgroup.procs"), "w") as procs:
                procs.write(str(os.getpid()))
    start = time.perf_counter()
    unzip = subprocess.Popen(["zcat", source], stdout=subprocess.PIPE, preexec_fn=enter)
    command = [tool, "/dev/stdin", layout, output, "1"]
    if pin is not None:
        command = ["taskset", "-c", str(pin)] + command
    converter = subprocess.Popen(command, stdin=unzip.stdout, stdout=subprocess.DEVNULL, preexec_fn=enter)
    unzip.stdout.close()
    _, status, usage = os.wait4(converter.pid, 0)
    unzip.wait()
    wall = time.perf_counter() - start
    if status != 0 or unzip.returncode != 0:
        sys.exit(f"waiting.py: the pipeline failed ({status}, {unzip.returncode})")
    return wall, usage.ru_utime + usage.ru_stime


def rounds(count, **how):
    """Alternating rounds of the tool free and pinned: medians of (wall, processor) of each."""
    free, pinned = [], []
    for turn in range(count):
        for results, pin in ((free, None), (pinned, how["one"])) if turn % 2 == 0 else ((pinned, how["one"]), (free, None)):
            results.append(run(how["tool"], how["source"], how["layout"], how["output"], pin, how.get("group")))
    median = lambda results, i: statistics.median(r[i] for r in results)
    return [(median(r, 0), median(r, 1)) for r in (free, pinned)]


def make_group():
    """A control group with a quota of half a processor, or None where none can be made."""
    for parent, version in (("/sys/fs/cgroup/cpu", 1), ("/sys/fs/cgroup", 2)):
        group = os.path.join(parent, f"tarvelon-bench-{os.getpid()}")
        try:
            if version == 2:
                with open(os.path.join(parent, "cgroup.controllers")) as controllers:
                    if "cpu" not in controllers.read().split():
                        continue
            os.mkdir(group)
        except OSError:
            continue
        try:
            if version == 1:
                with open(os.path.join(group, "cpu.cfs_period_us"), "w") as period:
                    period.write("100000")
                with open(os.path.join(group, "cpu.cfs_quota_us"), "w") as quota:
                    quota.write("50000")
            else:
                with open(os.path.join(group, "cpu.max"), "w") as limit:
                    limit.write("50000 100000")
            return group, version
        except OSError:
            os.rmdir(group)
    return None, None


def main():
    tool, source, layout, output, count = sys.argv[1:6]
    count = int(count)
    one = sorted(os.sched_getaffinity(0))[-1]
    how = dict(tool=tool, source=source, layout=layout, output=output, one=one)
    (free_wall, free_cpu), (pinned_wall, pinned_cpu) = rounds(count, **how)
    print(f"zcat | tarvelon /dev/stdin: {len(os.sched_getaffinity(0))} processors {free_wall * 1000:.0f} ms wall, "
          f"{free_cpu * 1000:.0f} ms of processor time; pinned to processor {one} {pinned_wall * 1000:.0f} ms, "
          f"{pinned_cpu * 1000:.0f} ms: processor time x {free_cpu / max(pinned_cpu, 1e-6):.2f}, "
          f"wall x {free_wall / pinned_wall:.2f} (medians of {count})")
    group, version = make_group()
    if group is None:
        print("skipped: the quota rounds: no control group can be made here (root, cgroup v1 cpu or v2 cpu)")
        return
    try:
        (free_wall, free_cpu), (pinned_wall, pinned_cpu) = rounds(count, group=group, **how)
        print(f"under a quota of half a processor (cgroup v{version}): {free_wall * 1000:.0f} ms wall, "
              f"{free_cpu * 1000:.0f} ms of processor time; pinned {pinned_wall * 1000:.0f} ms, {pinned_cpu * 1000:.0f} ms: "
              f"wall x {free_wall / pinned_wall:.2f} (medians of {count})")
    finally:
        os.rmdir(group)


if __name__ == "__main__":
    main()
