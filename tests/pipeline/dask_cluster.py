#!/usr/bin/env python3
"""contrib/tarvelon_dask.py run for real on a Dask cluster the test starts on 127.0.0.1 (a
scheduler and four one-thread workers, bounded in time and stopped at the end), in a mount
namespace of the test's own where a 256 KiB tmpfs is the full disk. Every row compares the
outcome with one local run: its bytes and status; a failed run leaves no CSV under the good name.
Usage: dask_cluster.py PROGRAM MODULE WORKDIR   (exit 77: not root, or Dask is missing)"""
import filecmp
import json
import os
import shutil
import signal
import subprocess
import sys
import time

program, module, work = (os.path.abspath(argument) for argument in sys.argv[1:4])
here = os.path.dirname(os.path.abspath(__file__))


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


try:
    import distributed
except ImportError:
    skip("Dask distributed (Debian package python3-distributed) is not installed")
if os.geteuid() != 0:
    skip("needs root (a tmpfs for the full-disk rows)")
if not shutil.which("unshare") or not shutil.which("dask-scheduler") or not shutil.which("dask-worker"):
    skip("unshare (util-linux) or dask-scheduler and dask-worker (python3-distributed) are missing")
# In a mount namespace of the test's own, so that the tmpfs goes with it whatever happens.
if not os.environ.get("TARVELON_TEST_NAMESPACE"):
    os.environ["TARVELON_TEST_NAMESPACE"] = "1"
    os.execvp("timeout", ["timeout", "-k", "10", "240", "unshare", "--mount", "--propagation", "private",
                          sys.executable, os.path.abspath(__file__), *sys.argv[1:]])

# The time bound's SIGTERM unwinds through the stop below, which ends the cluster.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
shutil.rmtree(work, ignore_errors=True)
os.makedirs(f"{work}/small")
os.chdir(work)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", f"{work}/small"], check=True)
sys.path.insert(0, os.path.dirname(module))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tarvelon_dask  # noqa: E402
from statuses import DESTINATION_OPEN_MESSAGE, MESSAGE, STATUS, message  # noqa: E402

SUCCESS, UNEXPECTED = STATUS["statusSuccess"], STATUS["statusUnexpected"]
OVERFLOW, WRITE_FAILURE = STATUS["statusOverflow"], STATUS["statusWriteFailure"]

environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=f"{work}/dask-tmp", DASK_DISTRIBUTED__WORKER__DAEMON="False")
servers = []


def start(*command):
    log = open(f"{work}/{command[0]}-{len(servers)}.log", "wb")
    servers.append(subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=environment,
                                    start_new_session=True))


def stop():
    for server in reversed(servers):
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGTERM)
    for server in reversed(servers):
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()


def one_run(source, layout, destination):
    """One local run; its status."""
    return subprocess.run([program, source, layout, destination, "1"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def data(name, lines, *marks):
    subprocess.run([sys.executable, f"{here}/chunk_data.py", name, str(lines), *marks], check=True)


failures = []


def check(row, status, error, result, reference):
    """The outcome against one run's: on success RESULT holds REFERENCE's bytes; on failure the
    error carries the status, RESULT is gone and RESULT.partial holds them."""
    got = error.status if error else SUCCESS
    if got != status:
        failures.append(f"{row}: status {got}, one run gives {status} ({error})")
    elif status and os.path.exists(result):
        failures.append(f"{row}: {result} left under its good name")
    elif not filecmp.cmp(result + ".partial" if status else result, reference, shallow=False):
        failures.append(f"{row}: differs from one run's CSV")
    else:
        print(f"ok: {row} (status {status}, {sum(1 for _ in open(reference, 'rb'))} records as one run)")


def is_start(partial, reference):
    with open(partial, "rb") as made, open(reference, "rb") as whole:
        part = made.read()
        return whole.read(len(part)) == part


def attempt(call, *arguments, **options):
    try:
        call(*arguments, **options)
    except tarvelon_dask.TarvelonError as error:
        return error
    return None


try:
    start("dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file",
          f"{work}/scheduler.json", "--idle-timeout", "300")
    for _ in range(300):
        if os.path.exists(f"{work}/scheduler.json") or servers[0].poll() is not None:
            break
        time.sleep(0.1)
    start("dask-worker", "--scheduler-file", f"{work}/scheduler.json", "--host", "127.0.0.1", "--nworkers", "4",
          "--nthreads", "1", "--no-dashboard", "--local-directory", f"{work}/workers", "--death-timeout", "60")
    client = distributed.Client(scheduler_file=f"{work}/scheduler.json", timeout=60)
    client.wait_for_workers(4, timeout=60)
    with open(f"{work}/scheduler.json") as info:
        scheduler = json.load(info)["address"]

    with open("layout.txt", "w") as layout:
        layout.write("8\n12\n10\n6 ; amount\n11000 ; notes\n")
    # One big file in ranges: clean, a record past the limit in one range, a Ctrl-Z in one range
    # (and a record past the limit after it), with ranges that put the mark in the first, a middle
    # or the last range.
    data("clean.txt", 30000)
    data("overlong.txt", 30000, "overlong@17000")
    data("ctrlz.txt", 30000, "ctrlz@12000", "overlong@20000")
    for name in ("clean", "overlong", "ctrlz"):
        status = one_run(f"{work}/{name}.txt", "layout.txt", f"{name}.one.csv")
        for size in (40_000, 300_000, 2_000_000):
            error = attempt(tarvelon_dask.convert_file, client, f"{work}/{name}.txt", f"{work}/layout.txt", 1,
                            f"{work}/{name}.{size}.csv", range_bytes=size, program=program)
            check(f"chunks {name}, ranges of {size} bytes", status, error, f"{name}.{size}.csv", f"{name}.one.csv")

    # A task whose run ends by a signal, not with a status of the tool: status 7.
    with open("killed.sh", "w") as killed:
        killed.write("#!/bin/sh\nkill -9 $$\n")
    os.chmod("killed.sh", 0o755)
    error = attempt(tarvelon_dask.convert_file, client, f"{work}/clean.txt", f"{work}/layout.txt", 1,
                    f"{work}/killed.csv", range_bytes=300_000, program=f"{work}/killed.sh")
    if not error or error.status != UNEXPECTED or os.path.exists("killed.csv") or "ended with -9" not in str(error):
        failures.append(f"a killed task: {error}")
    else:
        print(f"ok: a killed task (status {UNEXPECTED}, named)")

    # A folder of files: clean files, one with a record past the limit, one with a Ctrl-Z.
    os.makedirs("in")
    for name, lines, marks in (("a", 3000, ()), ("b", 5000, ("overlong@4000",)), ("c", 4000, ("ctrlz@100",)),
                               ("d", 2000, ())):
        data(f"in/{name}.txt", lines, *marks)
        one_run(f"in/{name}.txt", "layout.txt", f"{name}.one.csv")
    sources = [f"{work}/in/{name}.txt" for name in "abcd"]
    error = attempt(tarvelon_dask.convert_files, client, sources, f"{work}/layout.txt", 1, f"{work}/out",
                    program=program)
    for name in "acd":
        check(f"files: {name}.txt", SUCCESS, None, f"out/{name}.txt.csv", f"{name}.one.csv")
    check("files: b.txt, a record past the limit", OVERFLOW, error, "out/b.txt.csv", "b.one.csv")
    if error and (len(error.errors) != 1 or "in/b.txt" not in str(error)):
        failures.append(f"files: the failure is not b.txt alone: {error}")

    # The command: the tool's status and message.
    command = subprocess.run([sys.executable, module, scheduler, "chunks", f"{work}/layout.txt", "1",
                              f"{work}/command.csv", f"{work}/overlong.txt", "100000"],
                             capture_output=True, env=dict(environment, TARVELON=program))
    if command.returncode != OVERFLOW or not command.stderr.endswith(message(OVERFLOW).encode()):
        failures.append(f"the command: status {command.returncode}, {command.stderr[-300:]!r}")
    else:
        print("ok: the command exits with the tool's status and message")
    # The module names each status of the tool by the tool's message (the usage text as "usage";
    # status 4 by the destination's, which a conversion of files meets).
    said = {status: {"usage"} if status == STATUS["statusUsage"] else {message(status)} for status in MESSAGE}
    said[STATUS["statusDestinationOpen"]].add(DESTINATION_OPEN_MESSAGE)
    if tarvelon_dask.MESSAGES.keys() != said.keys() or any(text not in said[status] for status, text in tarvelon_dask.MESSAGES.items()):
        failures.append(f"the module's messages {tarvelon_dask.MESSAGES} are not the tool's {said}")

    # A full disk (the 256 KiB tmpfs) under the CSVs: 40 fields of one byte make a CSV four times
    # the size of its source, and each file's (or the first range's) alone passes the disk's size,
    # so that its run fails while converting (11), never at the close (7).
    with open("narrow.txt", "w") as narrow:
        narrow.write("1\n" * 40)
    os.makedirs("full")
    for name in "efgh":
        with open(f"full/{name}.txt", "w", newline="") as f:
            f.write("HEAD\r\n" + "".join("%040d\r\n" % i for i in range(1800)))
        one_run(f"full/{name}.txt", "narrow.txt", f"{name}.one.csv")
    error = attempt(tarvelon_dask.convert_files, client, [f"{work}/full/{name}.txt" for name in "efgh"],
                    f"{work}/narrow.txt", 1, f"{work}/small/out", program=program)
    if not error or error.status != WRITE_FAILURE:
        failures.append(f"files on a full disk: {error}")
    else:
        for each in error.errors:
            name = os.path.basename(each.detail)
            if os.path.exists(f"small/out/{name}.csv"):
                failures.append(f"{name}: truncated CSV under its good name")
            if each.partial and not is_start(each.partial, f"{name[0]}.one.csv"):
                failures.append(f"{name}: its partial CSV is not the start of one run's")
        print(f"ok: files on a full disk (status {WRITE_FAILURE}, {len(error.errors)} of 4 files failed)")
    shutil.rmtree("small/out")
    with open("full.txt", "wb") as whole:
        for name in "ef":
            with open(f"full/{name}.txt", "rb") as part:
                whole.write(part.read())
    one_run(f"{work}/full.txt", "narrow.txt", "full.one.csv")
    error = attempt(tarvelon_dask.convert_file, client, f"{work}/full.txt", f"{work}/narrow.txt", 1,
                    f"{work}/small/full.csv", range_bytes=80_000, program=program)
    if not error or error.status != WRITE_FAILURE or os.path.exists("small/full.csv"):
        failures.append(f"chunks on a full disk: {error}")
    elif error.partial and not is_start(error.partial, "full.one.csv"):
        failures.append("chunks on a full disk: the partial CSV is not the start of one run's")
    else:
        print(f"ok: chunks on a full disk (status {WRITE_FAILURE}: {error})")
    left = [name for name in os.listdir(work) + os.listdir(f"{work}/small") if name.startswith(".tarvelon-dask")]
    if left:
        failures.append(f"working folders left: {left}")
    client.close()
finally:
    stop()
    subprocess.run(["umount", f"{work}/small"])

for failure in failures:
    print(f"FAIL: {failure}")
if failures:
    sys.exit(1)
print("ok: every row gives what one run gives")
