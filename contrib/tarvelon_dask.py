#!/usr/bin/python3
"""tarvelon on a Dask cluster: a folder of files, one task a file, or one big file in line-aligned
byte ranges, from the caller's own Dask client. Either way the outcome is that of one run: the CSV
bytes one run writes and its status, and a run that fails leaves no partial CSV under the good name.

    from distributed import Client
    import tarvelon_dask
    client = Client("tcp://scheduler:8786")
    tarvelon_dask.convert_file(client, "/shared/big.txt", "/shared/layout.txt", 1, "/shared/big.csv")
    tarvelon_dask.convert_files(client, ["/shared/in/a.txt", ...], "/shared/layout.txt", 1, "/shared/out")

A failed run raises TarvelonError, whose status is the tool's (9, 11, 7, ...). The paths must be
the same on every worker and on the caller (a shared folder); the workers need the program
(`program`, default tarvelon on their PATH) but not this module, which goes with its tasks.

convert_file: the heading goes with the first range; each range goes through the program's
standard input into a part beside the destination, and the parts are joined in order up to the
first range that did not convert to its end: one whose run stopped with a status (a record past
the limit, a full disk, ...) or that held a Ctrl-Z (the input ends there). The records before that
point go to DEST (Ctrl-Z: success) or DEST.partial (a status, which TarvelonError carries), and
the later ranges are dropped (those still to run stop early), so the range size never changes the
result. A task that ends without one of the tool's statuses (a lost worker, a signal, a missing
program) fails the run with status 7.

As a command (exit status and message as the tool's; TARVELON names the program, default tarvelon):
    tarvelon_dask.py SCHEDULER files LAYOUT SKIP OUTDIR FILE...
    tarvelon_dask.py SCHEDULER chunks LAYOUT SKIP DEST BIG [RANGE-BYTES]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

MESSAGES = {0: "Conversion successfull", 1: "usage", 2: "Error opening source file",
            3: "Error opening parameter file", 4: "Error opening destination file",
            5: "Memory allocation error", 7: "Unexpected error", 9: "Output buffer overflow",
            11: "Error writing destination file"}
# What a range of 64 MiB costs to schedule is nothing beside converting it, and ranges of that
# size keep a cluster's workers busy from a file of a few GB.
RANGE_BYTES = 64 << 20
BLOCK = 1 << 20


class TarvelonError(Exception):
    """A run that failed: status is the tool's, partial the file that holds what was made (or None)."""

    def __init__(self, status, detail, partial=None):
        super().__init__(f"{detail}: status {status} ({MESSAGES.get(status, MESSAGES[7])})")
        self.status, self.detail, self.partial = status, detail, partial


def _tool_status(returncode):
    """The tool's status, or None for an end that is not one of them (a signal, 127, ...)."""
    return returncode if returncode in MESSAGES else None


def _convert_path(program, source, layout, destination, skip):
    """Task: one run on a whole file; its return code."""
    return subprocess.run([program, source, layout, destination, str(skip)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def _convert_range(program, source, start, end, layout, destination, skip, stop_name, index):
    """Task: one run on bytes START to END of SOURCE through the program's standard input. Returns
    (return code, whether a Ctrl-Z was passed on); (None, False) when an earlier range ended the
    run before this one was done."""
    from distributed import Variable
    stop = Variable(stop_name)
    if stop.get() < index:
        return None, False
    tool = subprocess.Popen([program, "/dev/stdin", layout, destination, str(skip)], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctrlz = dropped = False
    try:
        with open(source, "rb") as data:
            data.seek(start)
            blocks = 0
            while start < end and not ctrlz:
                block = data.read(min(BLOCK, end - start))
                if not block:
                    raise OSError(f"{source} ends at {start}, before {end}")
                start += len(block)
                ctrlz = b"\x1a" in block
                tool.stdin.write(block)
                blocks += 1
                if blocks % 16 == 0 and stop.get() < index:
                    dropped = True
                    break
    except BrokenPipeError:
        pass  # the run stopped reading; its status tells why
    except OSError:
        tool.kill()
        tool.wait()
        return 7, False
    try:
        tool.stdin.close()
    except BrokenPipeError:
        pass
    if dropped:
        tool.kill()
    returncode = tool.wait()
    return (None, False) if dropped else (returncode, ctrlz)


def _line_end_after(data, position, size):
    """The offset just after the first line feed at or after POSITION (SIZE when there is none)."""
    data.seek(position)
    while position < size:
        piece = data.read(65536)
        if not piece:
            break
        found = piece.find(b"\n")
        if found >= 0:
            return position + found + 1
        position += len(piece)
    return size


def _heading_end(data, skip, size):
    """The offset just after the SKIP-th line feed (SIZE when there are fewer)."""
    position = 0
    data.seek(0)
    while skip > 0 and (block := data.read(BLOCK)):
        count = block.count(b"\n")
        if count >= skip:
            at = -1
            for _ in range(skip):
                at = block.index(b"\n", at + 1)
            return position + at + 1
        skip -= count
        position += len(block)
    return size if skip > 0 else 0


def _ranges(source, skip, range_bytes):
    """Line-aligned [start, end) ranges covering SOURCE; the first holds the SKIP heading lines."""
    size = os.path.getsize(source)
    with open(source, "rb") as data:
        heading = _heading_end(data, skip, size)
        starts = [0]
        for position in range(range_bytes, size, range_bytes):
            boundary = _line_end_after(data, position - 1, size)
            if boundary > max(starts[-1], heading) and boundary < size:
                starts.append(boundary)
    return list(zip(starts, starts[1:] + [size]))


def _join(parts, destination):
    """Writes PARTS one after the other into DESTINATION; False when writing failed."""
    try:
        with open(destination, "wb") as out:
            for part in parts:
                with open(part, "rb") as data:
                    while block := data.read(BLOCK):
                        out.write(block)
        return True
    except OSError:
        return False


def _finish(made, destination, status, detail):
    """Puts MADE under DESTINATION (status 0) or DESTINATION.partial, with no CSV left under the
    good name; raises TarvelonError for a failure."""
    for old in (destination, destination + ".partial"):
        if os.path.exists(old):
            os.remove(old)
    if status == 0:
        os.replace(made, destination)
        return
    partial = None
    if made and os.path.exists(made):
        partial = destination + ".partial"
        os.replace(made, partial)
    raise TarvelonError(status, detail, partial)


def _by_value():
    """The tasks travel with their code, so that the workers need the program alone."""
    import cloudpickle
    cloudpickle.register_pickle_by_value(sys.modules[__name__])


def convert_file(client, source, layout, skip, destination, range_bytes=RANGE_BYTES, program="tarvelon"):
    """Converts SOURCE to DESTINATION in ranges of about RANGE_BYTES, as one run would."""
    from distributed import Variable, as_completed
    _by_value()
    if not isinstance(skip, int) or skip < 0:
        raise ValueError("skip must be a count of lines")
    ranges = _ranges(source, skip, range_bytes)
    stage = tempfile.mkdtemp(prefix=".tarvelon-dask.", dir=os.path.dirname(os.path.abspath(destination)))
    stop = Variable(f"tarvelon-stop-{uuid.uuid4().hex}", client=client)
    stop.set(len(ranges))
    try:
        parts = [os.path.join(stage, f"part-{index:06d}.csv") for index in range(len(ranges))]
        futures = {client.submit(_convert_range, program, source, start, end, layout, parts[index],
                                 skip if index == 0 else 0, stop.name, index, pure=False): index
                   for index, (start, end) in enumerate(ranges)}
        outcomes = {}
        end = len(ranges)
        for future in as_completed(futures):
            index = futures[future]
            try:
                returncode, ctrlz = future.result()
            except Exception as error:  # a lost worker, an unpicklable result, ...
                returncode, ctrlz = f"a task error ({type(error).__name__}: {error})", False
            outcomes[index] = (returncode, ctrlz)
            if returncode is not None and (returncode != 0 or ctrlz) and index < end:
                end = index
                stop.set(end)
        # The ranges in order, up to the first that did not convert to its end.
        status, detail, kept = 0, "", []
        for index in range(len(ranges)):
            returncode, ctrlz = outcomes[index]
            if returncode is None:
                status, detail = 7, f"range {index} was dropped before an earlier one ended the run"
                break
            if os.path.exists(parts[index]):
                kept.append(parts[index])
            if returncode == 0 and not ctrlz:
                continue
            if returncode != 0:
                tool = _tool_status(returncode) if isinstance(returncode, int) else None
                status = tool or 7
                detail = f"range {index} (bytes {ranges[index][0]} to {ranges[index][1]}) of {source}"
                if not tool:
                    detail += f" ended with {returncode}, not a status of tarvelon"
            break
        made = os.path.join(stage, "out.csv")
        if not _join(kept, made) and status == 0:
            status, detail = 11, f"writing {made} failed"
        _finish(made, destination, status, detail)
    finally:
        stop.delete()
        shutil.rmtree(stage, ignore_errors=True)


def convert_files(client, sources, layout, skip, out_dir, program="tarvelon"):
    """Converts each of SOURCES to OUT_DIR/NAME.csv, as one run on each would. Every file is tried;
    a failed one leaves NAME.csv.partial, and TarvelonError tells the first failure in the order
    given (its errors attribute: every failure)."""
    from distributed import wait
    _by_value()
    names = [os.path.basename(source) for source in sources]
    if len(set(names)) != len(names):
        raise ValueError("the files' names must differ")
    os.makedirs(out_dir, exist_ok=True)
    stage = tempfile.mkdtemp(prefix=".tarvelon-dask.", dir=out_dir)
    try:
        futures = [client.submit(_convert_path, program, source, layout, os.path.join(stage, name + ".csv"), skip,
                                 pure=False) for source, name in zip(sources, names)]
        wait(futures)
        errors = []
        for source, name, future in zip(sources, names, futures):
            try:
                returncode = future.result()
            except Exception as error:
                returncode = f"a task error ({type(error).__name__}: {error})"
            tool = _tool_status(returncode) if isinstance(returncode, int) else None
            made = os.path.join(stage, name + ".csv")
            detail = source if tool is not None else f"{source} ended with {returncode}, not a status of tarvelon"
            if tool == 0 and not os.path.exists(made):
                tool, detail = 7, f"{source}: its CSV is missing"
            try:
                _finish(made, os.path.join(out_dir, name + ".csv"), 7 if tool is None else tool, detail)
            except TarvelonError as error:
                errors.append(error)
        if errors:
            first = errors[0]
            error = TarvelonError(first.status, f"{len(errors)} of {len(sources)} files failed; first {first}",
                                  first.partial)
            error.errors = errors
            raise error
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def main(arguments):
    from distributed import Client
    if len(arguments) < 6 or arguments[1] not in ("files", "chunks") or (arguments[1] == "chunks" and len(arguments) > 7):
        sys.stderr.write(__doc__[__doc__.index("As a command"):])
        return 1
    scheduler, mode, layout, skip, target, *rest = arguments
    program = os.environ.get("TARVELON", "tarvelon")
    try:
        with Client(scheduler) as client:
            if mode == "files":
                convert_files(client, rest, layout, int(skip), target, program=program)
            else:
                convert_file(client, rest[0], layout, int(skip), target, *(int(value) for value in rest[1:2]),
                             program=program)
    except TarvelonError as error:
        for each in getattr(error, "errors", [error]):
            sys.stderr.write(f"tarvelon_dask: {each}" + (f"; what was made is in {each.partial}\n" if each.partial else "\n"))
        sys.stderr.write(MESSAGES.get(error.status, MESSAGES[7]))
        return error.status
    sys.stdout.write(MESSAGES[0])
    return 0


if __name__ == "__main__":
    # The message is the last thing written, as the tool's: distributed's event loop can log late
    # notes of its own (futures of the closed client) while the interpreter shuts down.
    status = main(sys.argv[1:])
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
