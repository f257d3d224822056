#!/usr/bin/env python3
"""Rows of the MS-DOS program that the end-to-end table cannot set up, each table in one DOSBox
start (through tests/dosbox-run and RUNNER.EXE):

    edge_rows.py memory TARVELON.EXE RUNNER.EXE LOWMEM.EXE FOLDER
    edge_rows.py image  TARVELON.EXE RUNNER.EXE FOLDER

memory: LOWMEM.EXE leaves at most a given number of paragraphs free and starts the program in
them. Short of the 64 KiB segment it needs, DOS must refuse to load it (error 8), so that no file
is created, emptied or written.
image: the files lie on a 1.44 MB FAT12 floppy image made with mkfs.fat and filled with mcopy
(Debian: dosfstools, mtools), imgmounted in DOSBox; each row's destination exists and is longer
than its new CSV, which must replace it whole, unless it is read-only (mattrib +r): DOSBox's
driver opens such a file for writing, where DOS refuses, and it must stay as it was. The image is read back with mcopy and checked with
fsck.fat, which may only find the clusters that DOSBox's driver leaves allocated when it empties a
file (its own COPY does the same).

Status 0 when every row holds, 1 otherwise, 77 when a tool is missing.
"""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("dosbox_run", os.path.join(HERE, "..", "dosbox-run"))
runner_module = importlib.util.spec_from_loader("dosbox_run", loader)
dosbox_run = importlib.util.module_from_spec(runner_module)
loader.exec_module(dosbox_run)
sys.path.insert(0, os.path.join(HERE, ".."))
from statuses import DESTINATION_OPEN_MESSAGE, STATUS, message  # noqa: E402

NOT_LOADED = 250  # LOWMEM's status when DOS does not load the program
SUCCESS = STATUS["statusSuccess"]
SUCCESS_OUTPUT = b"\n" + message(SUCCESS).encode() + b"\n"
LONG_LINE = "x" * 10700


def record(*fields):
    return ",".join('"%s"' % field for field in fields).encode() + b"\r\n"


# name, paragraphs left free, source, layout, existing destination (None: none), loads
MEMORY_ROWS = [
    # Enough for the image, its zeroed data and stack, not for the heap: it used to empty the
    # destination and then fail with status 5.
    ("HeapShortExistingDestinationKept", 0x900, "ab\ncd\n", "2\n", "keep me\r\n" * 200, False),
    # Enough for the smallest heap, not for a line of 10,700 bytes: status 5 where the host gives 0.
    ("LongLineHeapShortNoDestination", 0xC00, LONG_LINE + "\n", "10700\n", None, False),
    # One paragraph short of the segment, before DOS's copy of the environment takes its share.
    ("OneParagraphShortOfSegment", 0xFFF, "ab\ncd\n", "2\n", "keep me\r\n", False),
    # The segment and room for the environment: the program loads and converts the long line
    # (shows that LOWMEM starts the program at all, so that the refusals above are DOS's).
    ("SegmentFreeLongLineConverted", 0x1100, LONG_LINE + "\n", "10700\n", "keep me\r\n", True),
]

# name, source, layout, existing destination (longer than the CSV), whether it is read-only
IMAGE_ROWS = [
    ("ShortCsvOverLongerFile", "ab\ncd\n", "2\n", "old data\r\n" * 500, False),
    ("CsvOfThreeClustersOverLongerFile", "abcdefghij klmnopqrs\n" * 60, "20\n", "old data\r\n" * 2000, False),
    ("ReadOnlyDestinationKept", "ab\ncd\n", "2\n", "old data\r\n" * 500, True),
]
FAILURE_OUTPUT = b"\n\n"
OPEN_DESTINATION_ERROR = DESTINATION_OPEN_MESSAGE.encode()


def write(path, data):
    with open(path, "wb") as stream:
        stream.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def expected_csv(source, layout):
    """The CSV of the rows' simple layouts: one width, lines no longer than it, no quotes."""
    width = int(layout)
    return b"".join(record(line[:width].strip(" ")) for line in source.split("\n") if line)


def check(failures, name, condition, what):
    if not condition:
        failures.append("%s: %s" % (name, what))


def memory_rows(program, lowmem, folder):
    failures = []
    jobs = []
    for name, left, source, layout, existing, _ in MEMORY_ROWS:
        row = os.path.join(folder, name)
        os.makedirs(row)
        shutil.copy(program, os.path.join(row, "TARVELON.EXE"))
        write(os.path.join(row, "SOURCE.TXT"), source)
        write(os.path.join(row, "LAYOUT.TXT"), layout)
        if existing is not None:
            write(os.path.join(row, "DEST.CSV"), existing)
        jobs.append((row, ["%X" % left, "TARVELON.EXE", "SOURCE.TXT", "LAYOUT.TXT", "DEST.CSV", "0"]))
    results, _ = dosbox_run.run_jobs(lowmem, jobs, None)
    for index, (name, left, source, layout, existing, loads) in enumerate(MEMORY_ROWS):
        row = jobs[index][0]
        if index not in results:
            failures.append("%s: no outcome from DOSBox" % name)
            continue
        status, out, err = results[index]
        destination = os.path.join(row, "DEST.CSV")
        if loads:
            check(failures, name, status == SUCCESS, "status %d, not %d (%r)" % (status, SUCCESS, err))
            check(failures, name, out == SUCCESS_OUTPUT and err == b"", "output %r, error %r" % (out, err))
            check(failures, name, os.path.exists(destination) and read(destination) == expected_csv(source, layout),
                  "the destination is not the CSV")
        else:
            check(failures, name, status == NOT_LOADED and b"error 0008h" in err,
                  "loaded with %X paragraphs free: status %d, output %r, error %r" % (left, status, out, err))
            check(failures, name, out == b"", "output %r" % out)
            if existing is None:
                check(failures, name, not os.path.exists(destination), "the destination was created")
            else:
                check(failures, name, os.path.exists(destination) and read(destination) == existing.encode(),
                      "the destination was changed")
        check(failures, name, read(os.path.join(row, "SOURCE.TXT")) == source.encode(), "the source was changed")
        check(failures, name, read(os.path.join(row, "LAYOUT.TXT")) == layout.encode(), "the layout was changed")
    return failures


def tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def image_rows(program, folder):
    failures = []
    mkfs, mcopy, fsck = tool("mkfs.fat"), tool("mcopy"), tool("fsck.fat")
    if not (mkfs and mcopy and fsck and tool("mattrib")):
        print("edge_rows.py: mkfs.fat, mcopy and fsck.fat are needed (Debian: dosfstools mtools)", file=sys.stderr)
        return None
    image = os.path.join(folder, "FLOPPY.IMG")
    subprocess.run([mkfs, "-C", image, "1440"], check=True, stdout=subprocess.DEVNULL)
    files = os.path.join(folder, "files")
    os.makedirs(files)
    names = []
    for index, (name, source, layout, existing, _) in enumerate(IMAGE_ROWS):
        for stem, data in (("SRC", source), ("LAY", layout), ("OLD", existing)):
            names.append("%s%d.TXT" % (stem, index) if stem != "OLD" else "OLD%d.CSV" % index)
            write(os.path.join(files, names[-1]), data)
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run([mcopy, "-i", image] + [os.path.join(files, name) for name in names] + ["::"],
                   check=True, env=environment)
    for index, row in enumerate(IMAGE_ROWS):
        if row[4]:
            subprocess.run([tool("mattrib"), "-i", image, "+r", "::OLD%d.CSV" % index], check=True, env=environment)
    jobs = []
    for index, (name, _, _, _, _) in enumerate(IMAGE_ROWS):
        row = os.path.join(folder, name)
        os.makedirs(row)
        jobs.append((row, ["E:\\SRC%d.TXT" % index, "E:\\LAY%d.TXT" % index, "E:\\OLD%d.CSV" % index, "0"]))
    results, _ = dosbox_run.run_jobs(program, jobs, None, ['imgmount e "%s" -t floppy' % image])
    back = os.path.join(folder, "back")
    os.makedirs(back)
    for index, (name, source, layout, existing, read_only) in enumerate(IMAGE_ROWS):
        if index not in results:
            failures.append("%s: no outcome from DOSBox" % name)
            continue
        status, out, err = results[index]
        wanted = ((STATUS["statusDestinationOpen"], FAILURE_OUTPUT, OPEN_DESTINATION_ERROR) if read_only
                  else (SUCCESS, SUCCESS_OUTPUT, b""))
        check(failures, name, (status, out, err) == wanted, "status %d, output %r, error %r" % (status, out, err))
        for stem, data in (("SRC%d.TXT", source.encode()), ("LAY%d.TXT", layout.encode()),
                           ("OLD%d.CSV", existing.encode() if read_only else expected_csv(source, layout))):
            file = stem % index
            got = os.path.join(back, file)
            copied = subprocess.run([mcopy, "-n", "-i", image, "::" + file, got], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            held = read(got) if copied else None
            check(failures, name, held == data, "%s holds %s, not the %d bytes wanted" % (
                file, "nothing" if held is None else "%d bytes (%r...)" % (len(held), held[-30:]), len(data)))
    # Nothing wrong with the file system but the clusters DOSBox leaves allocated.
    report = subprocess.run([fsck, "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    wrong = [line for line in report.splitlines()
             if line.strip() and not line.startswith(("fsck.fat ", "Reclaimed ", "Leaving filesystem unchanged", image + ":"))]
    check(failures, "image", not wrong, "fsck.fat found: %s" % "; ".join(wrong))
    return failures


def main(argv):
    if len(argv) == 6 and argv[1] == "memory":
        program, runner, lowmem, base = argv[2:]
    elif len(argv) == 5 and argv[1] == "image":
        program, runner, base = argv[2:]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["TARVELON_DOS_RUNNER"] = runner
    os.makedirs(base, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=argv[1] + "-", dir=base)
    if argv[1] == "memory":
        rows, failures = MEMORY_ROWS, memory_rows(program, lowmem, folder)
    else:
        rows, failures = IMAGE_ROWS, image_rows(program, folder)
        if failures is None:
            return 77
    for failure in failures:
        print("FAIL " + failure)
    if failures:
        print("(the rows' files are in %s)" % folder)
        return 1
    print("%d rows hold" % len(rows))
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
