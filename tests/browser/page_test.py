#!/usr/bin/python3
"""The page in headless Chromium, against the Linux program on the same files.

- Content rows of the end-to-end table through the page (plain download): the downloaded bytes,
  the message and the exit status equal the program's.
- The cut preview on a small example, and its update as the layout is edited; the edited text is
  then the layout of the conversion.
- A 200 MB file converted through the streamed path, into a sink put in place of the save picker:
  the bytes (CRC-32 and count) equal the program's, the progress bar moves, and the renderer's
  resident memory stays bounded. A slow sink is cancelled: "Cancelled", a partial result that is
  the start of the program's.
- Trust: a layout file deleted after it was chosen converts as chosen; a source changed after it
  was chosen gives the program's status and says why; long layout files; files chosen again after
  an edit; any change of the inputs clears the result; the UTF-8 note only for UTF-8 text; a
  download past the cap, and one the browser cannot keep.
- Steering: letters decoded (a split one marked), control bytes by the page's own signs; a failure
  unlike a success, named by its line; a skip past the lines shown; warnings before and after;
  axe-core (tests/browser/axe/, installed by .ci/run) on the page's states.
- No network request is made (the driver's performance log); nothing the page's policy covers
  reaches a listener on this machine, and no string becomes HTML.
- The cut editor: the layout's bytes kept through clicks, drags, keys and Delete (a lone CR,
  CR LF, a Ctrl-Z, a Latin-1 name, NUL bytes, widths past the 255th); Convert off while a layout
  is refused or read; one tab stop for the cuts, focus after Delete, Enter, undo and redo; names
  of the byte signs; the code pages; a download past the cap foretold; "Suggest cuts" on samples
  whose cuts are known, its counts recorded; no routine of web/ past about 70 lines.

PAGE_TEST_ONLY=name,name (see main) runs only those parts.

Usage: page_test.py PAGE.html PROGRAM WORK_DIR [GENERATOR.py]
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import browser  # noqa: E402
from statuses import STATUS, message  # noqa: E402

SUCCESS = STATUS["statusSuccess"]
SUCCESS_MESSAGE = message(SUCCESS)

failures = []
skipped = []  # the parts that could not run for want of a tool, and why


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def native(program, source, layout, skip, destination, fresh=True):
    if fresh and destination.exists():
        destination.unlink()
    run = subprocess.run([program, str(source), str(layout), str(destination), skip], capture_output=True,
                         stdin=subprocess.DEVNULL)
    made = destination.read_bytes() if destination.exists() else None
    return run.returncode, (run.stdout + run.stderr).decode("latin-1"), made


def shown(text):
    return repr(text if len(text) < 120 else text[:117] + "...")


# Content rows of the end-to-end table: name, source, layout, skip.
ROWS = [
    ("quotes-doubled", b'a"b"",\n', b"3\n3\n", "0"),
    ("quoted-fields-trimmed", b' a"b  ' + b" " * 30 + b'"x" \n', b"6\n40\n", "0"),
    ("fields-past-end-of-short-line", b"abcdefghi\nabcd\nab\n", b"3\n3\n3\n", "0"),
    ("one-character-lines", b"a\nb", b"2\n", "0"),
    ("empty-date-forms", b" /  / /  // /00/00/00\n", b"6\n4\n3\n8\n", "0"),
    ("ctrl-z-ends-source", b"ab\ncd\x1aef\ngh\n", b"2\n", "0"),
    ("crlf-source", b"abcd\r\nefgh\r\n", b"2\n2\n", "0"),
    ("lone-carriage-return-kept", b"a\rb\r\r\nc\r", b"2\n9\n", "0"),
    ("nul-bytes-are-data", b"a\0b\0\n\0\n", b"2\n2\n", "0"),
    ("zero-and-negative-widths", b"abcdefg\n", b"2\n0\n2\n-3\n3\n", "0"),
    ("layout-crlf-comments-ctrl-z", b"abcdef\r\n", b"1\r\n;c\r\n2 ; name\r\n\x1a5\n", "0"),
    ("skip-digits-then-letters", b"a\nb\nc\nd\n", b"2\n", "3x"),
    ("record-over-limit-keeps-earlier-records", b"ab\n" + b"x" * 10763 + b"\ncd\n", b"10763\n", "0"),
    ("doubled-quotes-count-toward-limit", b"ab\n" + b"x" * 10761 + b'"\n', b"10762\n", "0"),
    ("field-beyond-read-block", b" " * 300000 + b"XY\r\n" + b" " * 262143 + b"\r\nab\r\n", b"300000\n1\n2\n", "0"),
]


class Page:
    def __init__(self, chrome, page):
        self.chrome = chrome
        self.page = page
        from selenium.webdriver.common.by import By
        self.By = By

    def element(self, id_):
        return self.chrome.driver.find_element(self.By.ID, id_)

    def js(self, script, *args):
        return self.chrome.run_script(script, *args)

    def load(self):
        self.chrome.open(self.page)

    def choose(self, source=None, layout=None, layout_text=None, skip=None):
        if source is not None:
            self.element("source").send_keys(str(source))
            name = pathlib.Path(source).name
            self.chrome.wait_for(lambda: name in self.element("previewNote").text, what="the source's preview")
        if layout is not None:
            self.element("layout").send_keys(str(layout))
            name = pathlib.Path(layout).name
            self.chrome.wait_for(lambda: name in self.element("layoutOrigin").text, what="the layout file")
        if layout_text is not None:
            self.element("layoutText").send_keys(layout_text)
        if skip is not None:
            field = self.element("skip")
            field.clear()
            field.send_keys(skip)

    def convert(self, streaming=False, timeout=60):
        self.element("saveStream" if streaming else "saveDownload").click()
        self.element("convert").click()
        return self.wait_end(timeout)

    def wait_end(self, timeout=60):
        self.chrome.wait_for(lambda: self.js("return !document.getElementById('download').hidden && "
                                             "document.getElementById('convert').disabled === false"),
                             timeout=timeout, what="the end of the run")
        return {
            "status": self.js("return document.getElementById('status').textContent"),
            "exit": self.js("return document.getElementById('status').dataset.exitStatus"),
            "name": self.element("download").get_attribute("download"),
            "partial": self.element("download").get_attribute("data-partial") == "true",
            "outcome": self.element("outcome").text,
        }

    def download(self, name):
        target = self.chrome.downloads / name
        if target.exists():
            target.unlink()
        self.element("download").click()
        self.chrome.wait_for(lambda: target.exists() and not (self.chrome.downloads / (name + ".crdownload")).exists(),
                             what=f"the download of {name}")
        time.sleep(0.05)
        return target.read_bytes()


def content_rows(page, program, work):
    for name, source_bytes, layout_bytes, skip in ROWS:
        folder = work / name
        folder.mkdir(parents=True, exist_ok=True)
        source = folder / f"{name}.txt"
        layout = folder / "layout.txt"
        source.write_bytes(source_bytes)
        layout.write_bytes(layout_bytes)
        want_exit, want_message, want_bytes = native(program, source, layout, skip, folder / "native.csv")
        page.load()
        page.choose(source=source, layout=layout, skip=skip)
        got = page.convert()
        got_bytes = page.download(got["name"])
        same = (got_bytes == want_bytes and got["status"] == want_message and got["exit"] == str(want_exit)
                and got["partial"] == (want_exit != 0))
        check(same, f"{name}: status {got['exit']} {shown(got['status'])}, {len(got_bytes)} bytes"
                    + ("" if same else f"; the program: status {want_exit} {shown(want_message)}, "
                                       f"{len(want_bytes or b'')} bytes"))


def example_row(page, program, work, examples):
    folder = work / "example"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "accounts.txt"
    shutil.copy(examples / "accounts.txt", source)
    want_exit, want_message, want_bytes = native(program, source, examples / "accounts.layout", "1", folder / "native.csv")
    page.load()
    page.choose(source=source, layout=examples / "accounts.layout", skip="1")
    got = page.convert()
    got_bytes = page.download(got["name"])
    check(got_bytes == want_bytes and got["status"] == want_message == SUCCESS_MESSAGE and got["exit"] == str(SUCCESS),
          f"the bundled example: {got['name']}, {len(got_bytes)} bytes, {shown(got['status'])}")


def typed_layout(page, program, work):
    """A layout typed in the page is the UTF-8 bytes of its text."""
    folder = work / "typed"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "typed.txt"
    source.write_bytes("Ren\u00e9 12\nab   34\n".encode())
    text = "6 ; pr\u00e9nom\n2\n"
    layout = folder / "layout.txt"
    layout.write_bytes(text.encode())
    want = native(program, source, layout, "0", folder / "native.csv")
    page.load()
    page.choose(source=source, layout_text=text)
    got = page.convert()
    got_bytes = page.download(got["name"])
    check(got_bytes == want[2] and got["status"] == want[1] and got["exit"] == str(want[0]),
          f"typed layout: {len(got_bytes)} bytes, {shown(got['status'])}")
    headings = page.js("return Array.from(document.querySelectorAll('#records thead th')).map(e => e.textContent)")
    check(headings == ["Line", "pr\u00e9nom", "Field 2"], f"typed layout headings {headings}")


def preview(page, program, work):
    folder = work / "preview"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "preview.txt"
    source.write_bytes(b"CODE NAME   X\r\nA1   Alice  Y\r\n\r\nB\x002  Bob\xc3\xa9  Z\r\n")
    layout = folder / "preview.layout"
    layout.write_bytes(b"; codes and names\r\n5 ; code\r\n7 name\r\n0 ; nothing\r\n-3 ; back\r\n4\r\n")
    page.load()
    page.choose(source=source, layout=layout, skip="1")
    cuts = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).map(e => "
                   "[e.dataset.field, e.dataset.name, e.dataset.from, e.dataset.to, e.dataset.width, "
                   "e.classList.contains('zero') ? 'zero' : e.classList.contains('negative') ? 'negative' : 'bytes'])")
    check(cuts == [["1", "code", "0", "5", "5", "bytes"], ["2", "name", "5", "12", "7", "bytes"],
                   ["5", "Field 5", "9", "13", "4", "bytes"], ["3", "nothing", "12", "12", "0", "zero"],
                   ["4", "back", "12", "12", "-3", "negative"]],
          f"preview cuts: {cuts}")
    lines = page.js("return Array.from(document.querySelectorAll('#cuts .line')).map(e => "
                    "[e.dataset.line, e.classList.contains('skipped'), (e.querySelector('.tag') || {}).textContent || '', "
                    "e.querySelector('.text').textContent])")
    check(lines == [["1", True, "skipped", "CODE NAME   X"], ["2", False, "", "A1   Alice  Y"],
                    ["3", False, "empty: no record", ""], ["4", False, "", "B002  Bob\u00e9  Z"]],
          f"preview lines: {lines}")
    segments = page.js("return Array.from(document.querySelectorAll('#cuts .line[data-line=\"2\"] .seg')).map(e => "
                       "[e.dataset.field || '', e.textContent])")
    check(segments == [["1", "A1   "], ["2", "Alice  "], ["5", "Y"]], f"preview shading of line 2: {segments}")
    shown_bytes = page.js("return Array.from(document.querySelectorAll('#cuts .line[data-line=\"4\"] .byte, "
                          "#cuts .line[data-line=\"4\"] .letter')).map(e => e.title)")
    check(shown_bytes == ["NUL: byte 0x00", "\u00e9: U+00E9, 2 bytes"], f"non-printable bytes and letters shown: {shown_bytes}")
    check(page.js("return !document.getElementById('utf8Note').hidden"), "the note that widths count bytes")
    table = page.js("return Array.from(document.querySelectorAll('#records tr')).map(r => "
                    "Array.from(r.children).map(c => c.textContent))")
    check(table == [["Line", "code", "name", "nothing", "back", "Field 5"],
                    ["2", "A1", "Alice", "", "", "e  Y"],
                    ["4", "B002", "Bob\u00e9", "", "", "A9  Z"]],
          f"first records: {table}")

    # Edited: the preview follows at once, and the edited text is the layout of the conversion.
    page.element("layoutText").send_keys("\n2 ; extra")
    cuts = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).map(e => [e.dataset.name, e.dataset.from, e.dataset.to])")
    check(["extra", "13", "15"] in cuts, f"the preview follows the edit: {[c for c in cuts if c[0] == 'extra']}")
    edited = page.js("return document.getElementById('layoutText').value").encode()
    page.choose(skip="0")
    headings = page.js("return Array.from(document.querySelectorAll('#records thead th')).map(e => e.textContent)")
    check(headings[-1] == "extra" and page.js("return document.querySelector('#cuts .line').classList.contains('skipped')") is False,
          "the preview follows the skip count")
    edited_layout = folder / "edited.layout"
    edited_layout.write_bytes(edited)
    want = native(program, source, edited_layout, "0", folder / "native.csv")
    got = page.convert()
    got_bytes = page.download(got["name"])
    check(got_bytes == want[2] and got["status"] == want[1] and b"\r\n" not in edited,
          f"the edited layout is converted as its UTF-8 text: {len(got_bytes)} bytes")


def large_file(page, program, work, generator):
    """200 MB through the streamed path; memory bounded, the progress bar moving."""
    folder = work / "large"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "data.txt"
    layout = folder / "data.layout"
    if not source.exists():
        subprocess.run([sys.executable, str(generator), "200", str(source), str(layout), str(folder / "schema.csv")], check=True)
    destination = folder / "native.csv"
    want_exit, want_message, _ = native(program, source, layout, "1", destination)
    crc, size = 0, 0
    with open(destination, "rb") as made:
        while block := made.read(1 << 22):
            crc = zlib.crc32(block, crc)
            size += len(block)
    destination.unlink()

    page.load()
    page.choose(source=source, layout=layout, skip="1")
    page.chrome.install_sink()
    time.sleep(0.5)
    baseline = page.chrome.renderer_rss()
    page.element("saveStream").click()
    # The bar's values as the page sets them, seen from inside the page (a run of a quarter of a
    # second is too short to sample from here).
    page.js("window.barValues = []; const bar = document.getElementById('progress');"
            "new MutationObserver(() => barValues.push(bar.value)).observe(bar, {attributes: true});"
            "const set = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value').set;"
            "Object.defineProperty(bar, 'value', {get() { return Number(bar.getAttribute('value')); },"
            "  set(v) { set.call(bar, v); barValues.push(Number(v)); }, configurable: true});")
    page.element("convert").click()
    peak = baseline
    while page.js("return document.getElementById('convert').disabled"):
        peak = max(peak, page.chrome.renderer_rss())
        time.sleep(0.02)
    got = page.wait_end()
    progress = page.js("return barValues")
    sink = page.chrome.sink()
    got_crc = (~sink["crc"]) & 0xFFFFFFFF
    check(sink["picked"] == 1 and sink["closed"] and sink["bytes"] == size and got_crc == crc
          and got["status"] == want_message and got["exit"] == str(want_exit),
          f"200 MB streamed: {sink['bytes']} bytes in {sink['writes']} writes, CRC {got_crc:08x}, {shown(got['status'])}"
          f" (the program: {size} bytes, CRC {crc:08x})")
    moving = sorted(set(v for v in progress if 0 < v < source.stat().st_size))
    check(len(moving) >= 3, f"the progress bar moved: {len(moving)} distinct values on the way")
    growth = peak - baseline
    # Holding the result would add all of it (163 MiB); the streamed path holds a few chunks, and
    # the rest is garbage the collector has not yet taken.
    check(growth < 128 << 20, f"renderer memory bounded: {baseline >> 20} MiB before, peak {peak >> 20} MiB "
                             f"(+{growth >> 20} MiB for {source.stat().st_size >> 20} MiB in, {size >> 20} MiB out)")
    print("     " + page.element("rate").text)

    # Cancelled part way through a slow sink: "Cancelled", and what reached the file so far is the
    # start of the program's result.
    page.load()
    page.choose(source=source, layout=layout, skip="1")
    page.chrome.install_sink(keep=True, delay_ms=40)
    page.element("saveStream").click()
    page.element("convert").click()
    page.chrome.wait_for(lambda: page.js("return document.getElementById('progress').value") > 0, what="progress")
    page.element("cancel").click()
    got = page.wait_end()
    kept = page.download(got["name"])
    subprocess.run([program, str(source), str(layout), str(destination), "1"], capture_output=True, check=True)
    with open(destination, "rb") as made:
        start = made.read(len(kept))
    destination.unlink()
    check(got["status"] == "Cancelled" and got["partial"] and 0 < len(kept) < size and kept == start,
          f"cancelled: {shown(got['status'])}, partial {got['partial']}, {len(kept)} bytes kept, the start of the result")
    # Saying what the file holds: where the run stopped, maybe inside a record, in the picked file.
    check("data.csv ends where the run stopped, possibly inside a record" in got["outcome"],
          f"cancelled: the outcome names the picked file and where it ends: {shown(got['outcome'])}")
    shutil.rmtree(folder)


def save_over_source(page, program, work):
    """Saving over the source is refused as the program refuses it: status 4, nothing written."""
    folder = work / "same-file"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "same.txt"
    source.write_bytes(b"ab\ncd\n")
    layout = folder / "layout.txt"
    layout.write_bytes(b"2\n")
    want = native(program, source, layout, "0", source, fresh=False)
    page.load()
    page.chrome.install_sink(pick_source=True)
    page.choose(source=source, layout=layout)
    got = page.convert(streaming=True)
    sink = page.chrome.sink()
    check(got["status"] == want[1] and got["exit"] == str(want[0]) == str(STATUS["statusDestinationOpen"])
          and sink["bytes"] == 0 and not sink["closed"] and source.read_bytes() == b"ab\ncd\n",
          f"saving over the source: status {got['exit']} {shown(got['status'])}, {sink['bytes']} bytes written")


def result_state(page):
    """What the page shows of a result: the message, the outcome, the progress and the link."""
    return page.js("return [document.getElementById('status').textContent, document.getElementById('outcome').textContent, "
                   "document.getElementById('progress').value, document.getElementById('download').hidden]")


def waited(page, condition, timeout=5):
    """Whether condition() came true within the timeout."""
    try:
        page.chrome.wait_for(condition, timeout=timeout)
        return True
    except AssertionError:
        return False


def chosen_again(page, input_id, path, changed):
    """Chooses the file at path again and waits until the page took it (changed() is true)."""
    page.element(input_id).send_keys(str(path))
    return waited(page, changed, timeout=3)


def trust(page, program, work):
    """The page converts only what its preview shows, and a result only stands for its inputs."""
    folder = work / "trust"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "people.txt"
    layout = folder / "people.layout"
    source.write_bytes(b"ab cdef\ngh ijkl\n")
    layout.write_bytes(b"2\n5\n")
    want = native(program, source, layout, "0", folder / "native.csv")

    # A layout file deleted after it was chosen: the bytes read when it was chosen are converted.
    page.load()
    page.choose(source=source, layout=layout)
    layout.unlink()
    got = page.convert()
    got_bytes = page.download(got["name"])
    check(got_bytes == want[2] and got["status"] == want[1] and got["exit"] == str(want[0]),
          f"a layout deleted after it was chosen is converted as chosen: status {got['exit']} {shown(got['status'])}, "
          f"{len(got_bytes)} bytes")
    layout.write_bytes(b"2\n5\n")

    # The source changed after it was chosen: the program's status on a missing source, and why.
    page.load()
    page.choose(source=source, layout=layout)
    source.write_bytes(b"ab cdef\ngh ijkl\nmn\n")
    missing = native(program, folder / "missing.txt", layout, "0", folder / "native.csv")
    got = page.convert()
    check(got["status"] == missing[1] and got["exit"] == str(missing[0])
          and "source file changed after it was chosen" in got["outcome"] and "choose it again" in got["outcome"],
          f"a source changed after it was chosen: status {got['exit']} {shown(got['status'])}, {shown(got['outcome'])}")

    # A layout file longer than the page holds: up to its 255th width it is taken, without one
    # it is refused.
    widths = b"".join(b"%d\n" % (1 + i % 3) for i in range(255))
    long_layout = folder / "long.layout"
    long_layout.write_bytes(widths + b";" * (17 << 20) + b"\n")
    want_long = native(program, source, long_layout, "0", folder / "native.csv")
    page.load()
    page.choose(source=source, layout=long_layout)
    got = page.convert()
    got_bytes = page.download(got["name"])
    taken = got_bytes == want_long[2] and got["status"] == want_long[1]
    long_layout.write_bytes(b";" * (17 << 20) + b"\n2\n")
    page.load()
    page.choose(source=source)
    page.element("layout").send_keys(str(long_layout))
    refused = waited(page, lambda: "long.layout is not used" in page.element("layoutOrigin").text)
    check(taken and refused and page.js("return document.getElementById('layoutText').value") == "",
          f"a 17 MB layout: converted as the program does after its 255th width ({len(got_bytes)} bytes, "
          f"{shown(got['status'])}), refused without one: {shown(page.element('layoutOrigin').text)}")
    long_layout.unlink()

    # The same files chosen again after an edit on disk are read again.
    page.load()
    page.choose(source=source, layout=layout)
    layout.write_bytes(b"3\n1\n")
    taken = chosen_again(page, "layout", layout, lambda: page.js("return document.getElementById('layoutText').value") == "3\n1\n")
    source.write_bytes(b"xyz\nuvw\n")
    taken_source = chosen_again(page, "source", source, lambda: "xyz" in page.element("cuts").text)
    want = native(program, source, layout, "0", folder / "native.csv")
    got = page.convert()
    got_bytes = page.download(got["name"]) if got["name"] else b""
    check(taken and taken_source and got_bytes == want[2] and got["status"] == want[1],
          f"files chosen again after an edit are read again: layout {taken}, source {taken_source}, {len(got_bytes)} bytes")

    # Any change of the inputs takes the result away.
    other = folder / "other.txt"
    other.write_bytes(b"other\n")
    for change, act in (("a new source", lambda: page.choose(source=other)),
                        ("a new layout file", lambda: page.choose(layout=layout)),
                        ("an edit of the layout", lambda: page.element("layoutText").send_keys("\n4")),
                        ("an edit of the skip count", lambda: page.choose(skip="1"))):
        page.load()
        page.choose(source=source, layout=layout)
        page.convert()
        before = result_state(page)
        act()
        after = result_state(page)
        check(before[0] == SUCCESS_MESSAGE and after == ["", "", 0, True],
              f"{change} clears the result: {after}")

    # UTF-8 is named only where the sample decodes as UTF-8: not for a binary file with one valid
    # two-byte sequence; yes for text whose sample ends inside a letter.
    for name, data, note in (("binary", bytes(range(256)) * 4 + b"\xc3\xa9\n", False),
                             ("utf8-cut-at-sample-end", "é\n".encode() + b"a" * 65532 + "é\n".encode() * 10, True),
                             ("latin1", "Montréal\n".encode("latin-1"), False)):
        sample = folder / f"{name}.txt"
        sample.write_bytes(data)
        page.load()
        page.choose(source=sample)
        shown_note = page.js("return !document.getElementById('utf8Note').hidden")
        check(shown_note == note, f"the UTF-8 note for {name}: {'shown' if shown_note else 'hidden'}")


def letters(page, work):
    """Letters readable: UTF-8 decoded in the preview and the records, a letter a cut splits shown
    as its bytes, marked; control bytes shown by signs of the page's own, each different."""
    folder = work / "letters"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "cities.txt"
    source.write_bytes("Montr\u00e9al \u674e\u5c0f\u9f8d\n".encode() + b"\x00\x09\x1b\x7f\n")
    layout = folder / "cities.layout"
    layout.write_bytes("10 ; ville\n5 ; nom\n".encode())
    page.load()
    page.choose(source=source, layout=layout)
    table = page.js("return Array.from(document.querySelectorAll('#records tr')).map(r => "
                    "Array.from(r.children).map(c => c.textContent))")
    check(table == [["Line", "ville", "nom"], ["1", "Montr\u00e9al", "\u674eE5B0"], ["2", "00091B7F", ""]],
          f"letters decoded in the records, a split letter as its bytes: {table}")
    cut = page.js("return Array.from(document.querySelectorAll('#cuts .line[data-line=\"1\"] .letter, "
                  "#cuts .line[data-line=\"1\"] .byte')).map(e => [e.textContent, e.classList.contains('split'), e.style.width])")
    check(cut == [["\u00e9", False, "2ch"], ["\u674e", False, "3ch"], ["E5", True, ""], ["B0", True, ""], ["8F", True, ""],
                  ["\u9f8d", False, "3ch"]],
          f"letters in the cuts, as wide as their bytes, the split one marked: {cut}")
    signs = page.js("return Array.from(document.querySelectorAll('#cuts .line[data-line=\"2\"] .byte')).map(e => e.textContent)")
    check(signs == ["00", "09", "1B", "7F"] and len(set(signs)) == 4,
          f"control bytes by signs of the page's own: {signs}")


def outcomes(page, program, work):
    """Honest outcomes: a failure looks unlike a success and names its line; a skip past the lines
    shown shows the lines after it; warnings before and after converting."""
    folder = work / "outcomes"
    folder.mkdir(parents=True, exist_ok=True)
    good = folder / "good.txt"
    good.write_bytes(b"ab\ncd\n")
    layout = folder / "two.layout"
    layout.write_bytes(b"2\n")
    page.load()
    page.choose(source=good, layout=layout)
    page.convert()
    success = page.js("return ['status', 'outcome', 'progress'].map(id => document.getElementById(id).className)")
    over = folder / "over.txt"
    over.write_bytes(b"ab\n\nhead\n" + b"x" * 10763 + b"\ncd\n")
    wide = folder / "wide.layout"
    wide.write_bytes(b"10763\n")
    want = native(program, over, wide, "1", folder / "native.csv")
    page.load()
    page.choose(source=over, layout=wide, skip="1")
    got = page.convert()
    failure = page.js("return ['status', 'outcome', 'progress'].map(id => document.getElementById(id).className)")
    check(got["status"] == want[1] and success == ["succeeded"] * 3 and failure == ["failed"] * 3
          and "Line 4 of over.txt" in got["outcome"],
          f"a failure looks like one: {success} then {failure}; {shown(got['outcome'][-120:])}")

    many = folder / "many.txt"
    many.write_bytes(b"".join(b"head %d\n" % n for n in range(1, 101)) + b"rec1\nrec2\n")
    page.load()
    page.choose(source=many, layout=layout, skip="100")
    shown_view = waited(page, lambda: "skipped (100 lines)" in page.element("previewNote").text)
    records = page.js("return Array.from(document.querySelectorAll('#records tbody tr')).map(r => "
                      "Array.from(r.children).map(c => c.textContent))")
    check(shown_view and records == [["101", "re"], ["102", "re"]],
          f"a skip past the lines shown: {shown(page.element('previewNote').text)}; records {records}")

    empty = folder / "empty.txt"
    empty.write_bytes(b"")
    stopped = folder / "stopped.txt"
    stopped.write_bytes(b"ab\n\x1a" + b"cd\n" * 1000)
    blank = folder / "blank.layout"
    blank.write_bytes(b"; nothing\n")
    for name, source, layout_file, words in (("an empty layout", good, blank, "no width"),
                                             ("an empty source", empty, layout, "is empty"),
                                             ("a Ctrl-Z well before the end", stopped, layout, "Ctrl-Z")):
        page.load()
        page.choose(source=source, layout=layout_file)
        before = page.element("warnings").text
        got = page.convert()
        check(words in before and "Warning: " in got["outcome"] and words in got["outcome"],
              f"{name}: warned before ({shown(before)}) and after ({shown(got['outcome'])})")


def accessibility(page, work):
    """axe (WCAG 2.2 A and AA) finds no serious or critical violation in the page's states; the
    empty panes are no tab stops; the notes are announced."""
    root = pathlib.Path(__file__).resolve().parent
    axe_file = root / "axe" / "node_modules" / "axe-core" / "axe.min.js"
    if not axe_file.exists():
        # Without axe-core this part is skipped: the run then ends with the skip status (a failure
        # where every test must run, as in CI), once the other parts have passed.
        skipped.append(f"the accessibility check: axe-core is not installed in {axe_file.parent.parent.parent} "
                       f"(npm install --no-save --ignore-scripts --prefix {root / 'axe'} axe-core@4.14.1, as .ci/run does)")
        return
    axe = axe_file.read_text(encoding="utf-8")
    page.chrome.driver.set_script_timeout(60)

    def violations():
        page.js(axe + "\n;return true")
        found = page.chrome.driver.execute_async_script("""
            const done = arguments[0];
            axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']}})
              .then((r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                                 .map((v) => v.id + ' (' + v.impact + ', ' + v.nodes.length + ')')),
                    (e) => done(['axe failed: ' + e]));""")
        return found

    folder = work / "accessibility"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "mixed.txt"
    source.write_bytes("HEAD\nMontr\u00e9al  12\x00\x09\n\nab\n".encode() + b"x" * 10770 + b"\n")
    layout = folder / "mixed.layout"
    layout.write_bytes(b"9 ; city\n4 ; code\n0 ; none\n-2 ; back\n10763\n")
    page.load()
    empty = violations()
    tab_stops = page.js("return ['cutsPane', 'recordsPane'].map(id => document.getElementById(id).tabIndex)")
    page.choose(source=source, layout=layout, skip="1")
    page.js("document.getElementById('fieldsDetails').open = true")
    preview = violations()
    announced = page.js("const n = document.getElementById('previewNotes'); return !!n && n.getAttribute('aria-live') === 'polite' && "
                        "n.contains(document.getElementById('utf8Note')) && !document.getElementById('utf8Note').hidden && "
                        "n.textContent.includes('10,765')")
    page.convert()
    failed = violations()
    page.choose(skip="0")
    page.element("layoutText").clear()
    page.element("layoutText").send_keys("2\n")
    page.convert()
    succeeded = violations()
    # At a phone's size.
    page.chrome.driver.set_window_size(390, 844)
    page.choose(skip="1")
    phone = violations()
    page.chrome.driver.set_window_size(1280, 1000)
    # Cuts close together (the benchmark's layout has fields of 1 and 2 bytes), and 255 fields of
    # one byte, at a desktop's size, a phone's and at 200 % zoom (half the window in CSS pixels,
    # two device pixels to one).
    close = folder / "close.layout"
    close.write_bytes(b"8\n2\n1\n2\n1\n6\n1\n1\n20\n")
    narrow = folder / "narrow.txt"
    narrow.write_bytes(bytes(0x61 + i % 26 for i in range(255)) + b"\n" + b"x" * 255 + b"\n")
    single = folder / "single.layout"
    single.write_bytes(b"1\n" * 255)
    states = {}
    for name, source_file, layout_file in (("close cuts", source, close), ("255 fields", narrow, single)):
        page.load()
        page.choose(source=source_file, layout=layout_file, skip="0")
        states[name] = violations()
        page.chrome.driver.set_window_size(390, 844)
        states[name + ", phone"] = violations()
        page.chrome.driver.set_window_size(1280, 1000)
        page.chrome.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {"width": 640, "height": 500, "deviceScaleFactor": 2, "mobile": False})
        states[name + ", 200 % zoom"] = violations()
        page.chrome.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    found = {"empty": empty, "preview": preview, "failed": failed, "succeeded": succeeded, "phone": phone, **states}
    check(not any(found.values()), f"axe: no serious or critical violation: {found}")
    check(tab_stops == [-1, -1] and announced,
          f"empty panes are no tab stops ({tab_stops}); the notes are announced: {announced}")


def schema(page, program, work):
    """A schema of named columns (column,start,length), 1- or 0-based, opened as the layout: widths,
    fillers for the gaps, the names as headings; converted as the program converts those widths."""
    folder = work / "schema"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "people.txt"
    source.write_bytes(b"0042 Ada    London\n0043 Linus  Helsinki\n")

    def open_schema(name, text, seen):
        """Opens the schema text as the layout file of a fresh page; whether the note said seen."""
        layout = folder / f"{name}.csv"
        layout.write_text(text)
        page.load()
        page.choose(source=source)
        page.element("layout").send_keys(str(layout))
        return waited(page, lambda: seen in page.element("layoutOrigin").text)

    for name, text in (("one-based", 'column,start,length\nid,1,4\nname,6,6\n"city, town",13,8\n'),
                       ("zero-based", 'Column,Start,Length\r\nid,0,4\r\n"city, town",12,8\r\nname,5,6\r\n')):
        widths = folder / f"{name}.layout"
        widths.write_bytes(b"4 ; id\n1 ; (gap)\n6 ; name\n1 ; (gap)\n8 ; city, town\n")
        want = native(program, source, widths, "0", folder / "native.csv")
        made = open_schema(name, text, "is a schema")
        got_text = page.js("return document.getElementById('layoutText').value")
        headings = page.js("return Array.from(document.querySelectorAll('#records thead th')).map(e => e.textContent)")
        got = page.convert()
        got_bytes = page.download(got["name"])
        check(made and got_text.encode() == widths.read_bytes() and got_bytes == want[2] and got["status"] == want[1]
              and headings == ["Line", "id", "(gap)", "name", "(gap)", "city, town"],
              f"a {name} schema as the layout: {got_text!r}, {len(got_bytes)} bytes, {shown(got['status'])}")
    # A 1-based schema whose first column starts late: csvkit's rule reads it 0-based, the choice
    # says so, and choosing 1 gives tarvelon-schema --base=1's layout.
    open_schema("late", "column,start,length\nid,3,4\nname,8,5\n", "is a schema")
    guess = page.js("return document.getElementById('schemaGuess').textContent")
    guessed_text = page.js("return document.getElementById('layoutText').value")
    # An edit, then another base: the edited layout is an undo step, not lost.
    from selenium.webdriver.common.keys import Keys
    page.element("cutAt").send_keys("2" + Keys.ENTER)
    edited_text = page.js("return document.getElementById('layoutText').value")
    page.js("const s = document.getElementById('schemaBase'); s.value = '1'; s.dispatchEvent(new Event('change'))")
    told_text = page.js("return document.getElementById('layoutText').value")
    page.element("undoCut").click()
    undone_text = page.js("return document.getElementById('layoutText').value")
    check("from 0" in guess and guessed_text == "3 ; (gap)\n4 ; id\n1 ; (gap)\n5 ; name\n"
          and told_text == "2 ; (gap)\n4 ; id\n1 ; (gap)\n5 ; name\n" and undone_text == edited_text == "2 ; (gap)\n1\n4 ; id\n1 ; (gap)\n5 ; name\n",
          f"a late first column: the guess {guess!r} gives {guessed_text!r}; edited {edited_text!r}; told 1-based, {told_text!r}; undone {undone_text!r}")
    # A name in Latin-1 keeps its byte, as tarvelon-schema copies it: the saved layout is the
    # tool's, and the program converts it as the page does.
    tool = pathlib.Path(program).with_name("tarvelon-schema")
    latin = folder / "latin1.csv"
    latin.write_bytes(b"column,start,length\nMontr\xe9al,1,5\nb,7,3\n")
    page.load()
    page.choose(source=source, layout=latin)
    saved = saved_layout(page, "latin1.layout")
    (folder / "latin1.layout").write_bytes(saved)
    tool_bytes = subprocess.run([str(tool), str(latin)], capture_output=True).stdout
    want = native(program, source, folder / "latin1.layout", "0", folder / "native.csv")
    got = page.convert()
    got_bytes = page.download(got["name"])
    check(saved == tool_bytes == b"5 ; Montr\xe9al\n1 ; (gap)\n3 ; b\n" and got_bytes == want[2],
          f"a Latin-1 schema name: the page saves {saved!r}, tarvelon-schema writes {tool_bytes!r}; the CSV {'is' if got_bytes == want[2] else 'is not'} the program's")
    # Overlapping columns are refused with the line, and Convert is off, with the reason beside it,
    # until another layout.
    refused = open_schema("overlap", "column,start,length\na,0,4\nb,3,2\n", "line 3")
    off = page.js("return document.getElementById('convert').disabled")
    reason = page.js("return document.getElementById('convertNote').textContent")
    page.element("layoutText").send_keys("4\n")
    typed_on = page.js("return !document.getElementById('convert').disabled && document.getElementById('convertNote').textContent === '' && "
                       "document.getElementById('layoutOrigin').textContent.includes('typed')")
    check(refused and off and "line 3" in reason and "not used" in reason and typed_on,
          f"an overlapping schema: {page.element('layoutOrigin').text!r}; Convert off: {off}, {reason!r}; on once typed: {typed_on}")


def click_to_cut(page, program, work):
    """Cuts set by clicking, as in a spreadsheet's fixed-width import: a click on the ruler adds a
    cut, a drag moves it, the arrow keys move a focused one, Delete removes it; the layout text
    follows (names and comments kept), and the layout saved as a file is that text."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    folder = work / "cuts"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "codes.txt"
    source.write_bytes(b"AB123Alice  \nCD456Bob    \n")
    layout = folder / "codes.layout"
    layout.write_bytes(b"; codes\n5 ; code\n7 name\n")
    page.load()
    page.choose(source=source, layout=layout)
    text = lambda: page.js("return document.getElementById('layoutText').value")
    ch = page.js("const r = document.querySelector('#cuts .ruler .text'); return r.getBoundingClientRect().width / r.textContent.split('\\n')[1].length")

    def at(element, boundary):
        """The offset from the element's centre of the byte boundary (selenium's offsets start there)."""
        width = page.js("return arguments[0].getBoundingClientRect().width", element)
        return round(boundary * ch - width / 2)

    ruler = page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .ruler .text")
    page.js("document.getElementById('cutsPane').scrollIntoView({block: 'center'})")
    ActionChains(page.chrome.driver).move_to_element_with_offset(ruler, at(ruler, 2), 0).click().perform()
    clicked = text()
    line = page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .line[data-line='2'] .text")
    ActionChains(page.chrome.driver).move_to_element_with_offset(line, at(line, 9), 0).click().perform()
    clicked_text = text()
    handle = page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='1']")
    row = page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .handles .text")
    ActionChains(page.chrome.driver).click_and_hold(handle).move_to_element_with_offset(row, at(row, 4), 0).release().perform()
    dragged = text()
    handle = page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='0']")
    handle.send_keys(Keys.ARROW_RIGHT)
    keyed = text()
    focused = page.js("return document.activeElement.classList.contains('cutHandle') && document.activeElement.dataset.field")
    page.chrome.driver.switch_to.active_element.send_keys(Keys.DELETE)
    removed = text()
    cuts = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).map(e => [e.dataset.name, e.dataset.from, e.dataset.to])")
    check(clicked == "; codes\n2 ; code\n3\n7 name\n" and clicked_text == "; codes\n2 ; code\n3\n4 name\n3\n"
          and dragged == "; codes\n2 ; code\n2\n5 name\n3\n" and keyed == "; codes\n3 ; code\n1\n5 name\n3\n"
          and focused == "0" and removed == "; codes\n4 ; code\n5 name\n3\n"
          and cuts == [["code", "0", "4"], ["name", "4", "9"], ["Field 3", "9", "12"]],
          f"click, drag, keys and Delete edit the layout: {[clicked, clicked_text, dragged, keyed, focused, removed]}, cuts {cuts}")
    saved = page.chrome.downloads / "codes.layout"
    if saved.exists():
        saved.unlink()
    page.element("saveLayout").click()
    waited(page, lambda: saved.exists() and not (page.chrome.downloads / "codes.layout.crdownload").exists())
    want = native(program, source, saved, "0", folder / "native.csv") if saved.exists() else None
    got = page.convert()
    got_bytes = page.download(got["name"])
    check(saved.exists() and saved.read_bytes() == removed.encode() and want and got_bytes == want[2],
          f"the layout saved as a file is the edited text, and converts as the page does: {len(got_bytes)} bytes")


def part_files(work, part, files):
    """The folder of a part, with its files written ({name: bytes}); the files' paths in order."""
    folder = work / part
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder, [folder / name for name in files]


def saved_layout(page, name):
    """Saves the page's layout as a file and returns its bytes (b"" when nothing came)."""
    saved = page.chrome.downloads / name
    if saved.exists():
        saved.unlink()
    page.element("saveLayout").click()
    waited(page, lambda: saved.exists() and not (page.chrome.downloads / (name + ".crdownload")).exists())
    time.sleep(0.05)
    return saved.read_bytes() if saved.exists() else b""


def saved_and_converted(page, program, folder, source, name):
    """Saves the page's layout as NAME.layout and converts the source with it in the program and
    in the page: the saved bytes, the program's outcome, the page's result and its CSV bytes."""
    saved = saved_layout(page, f"{name}.layout")
    saved_file = folder / f"{name}.saved"
    saved_file.write_bytes(saved)
    want = native(program, source, saved_file, "0", folder / "native.csv")
    got = page.convert()
    return saved, want, got, page.download(got["name"])


def field_count(page):
    return page.js("return document.querySelectorAll('#fields tbody tr').length")


def at_boundary(page, selector, boundary):
    """The viewport point of a byte boundary over the element the selector finds (the preview
    scrolled into view)."""
    page.js("document.getElementById('cutsPane').scrollIntoView({block: 'center'})")
    return page.js("const r = document.querySelector('#cuts .ruler .text'), ch = r.getBoundingClientRect().width / r.textContent.split('\\n')[1].length;"
                   "const e = document.querySelector(arguments[0]).getBoundingClientRect();"
                   "return [Math.round(e.left + arguments[1] * ch), Math.round(e.top + e.height / 2)]", selector, boundary)


def pointer(page):
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    return ActionBuilder(page.chrome.driver)


def click_at(page, selector, boundary):
    actions = pointer(page)
    actions.pointer_action.move_to_location(*at_boundary(page, selector, boundary)).click()
    actions.perform()


def drag_to(page, handle, selector, boundary):
    """Drags the handle the first selector finds to a boundary over the element of the second."""
    target = at_boundary(page, selector, boundary)
    start = page.js("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]", handle)
    actions = pointer(page)
    actions.pointer_action.move_to_location(*start).pointer_down().move_to_location(*target).pointer_up()
    actions.perform()


# Layout files whose bytes a text box cannot hold as typed, or whose lines the program reads
# otherwise than a box shows them: name, bytes, whether every edit can be made (the last has 255
# widths and one more line that the program does not read).
LAYOUT_BYTES = [
    ("lone-cr", b"5\r7\r3\r", True),  # its last CR joins the line end its row gets: b"5\r7\r3" after
    ("crlf", b"5 ; a\r\n3 ; b\r\n", True),
    ("ctrl-z", b"5\r\n3\x1a4\n", True),
    ("latin1-name", b"5 ; Montr\xe9al\n3\n", True),
    ("nul-bytes", b"5 ; a\x00b\n3\n", True),
    ("past-255-widths", b"5\n" + b"1\n" * 254 + b"4\n", False),
]


# Cut edits whose widths count from the field's offset, not from its first byte: name, layout,
# the edit ("enter", byte) typed in "Add a cut after byte" or ("right", field) on its handle, and
# the layout's bytes after it.
CUT_EDITS = [
    ("negative-width-cut", b"-2\n5\n", ("enter", "1"), b"-2\n3\n2\n"),
    ("negative-width-moved", b"-2\n5\n", ("right", 1), b"-2\n6\n"),
    ("wrapped-offset-moved", b"2147483647\n2147483647\n5\n", ("right", 2), b"2147483647\n2147483647\n6\n"),
]


def cut_edits(page, program, folder, source):
    """Each edit of CUT_EDITS gives its bytes, and the program converts them as the page does."""
    from selenium.webdriver.common.keys import Keys
    for name, data, (edit, at), want_bytes in CUT_EDITS:
        layout = folder / f"{name}.layout"
        layout.write_bytes(data)
        page.load()
        page.choose(source=source, layout=layout)
        if edit == "enter":
            page.element("cutAt").send_keys(at + Keys.ENTER)
        else:
            page.chrome.driver.find_element(page.By.CSS_SELECTOR, f"#cuts .cutHandle[data-field='{at}']").send_keys(Keys.ARROW_RIGHT)
        saved, want, got, got_bytes = saved_and_converted(page, program, folder, source, name)
        check(saved == want_bytes and got_bytes == want[2] and got["status"] == want[1],
              f"a cut edit after the offset {name}: saved {saved!r} (want {want_bytes!r}), the program's CSV {want[2][:40]!r}, the page's {got_bytes[:40]!r}")


def layout_bytes(page, program, work):
    """The layout's bytes are the truth and the box a view of them: a click adds a cut, a drag and
    a key move it, Delete removes it; each gives one field more or the same, as the program reads
    the page's bytes; undone by these inverse edits every byte is back (a lone CR, CR LF, what
    follows a Ctrl-Z, a Latin-1 name, NUL bytes); saved, the file is the page's bytes and the
    program converts it as the page does."""
    from selenium.webdriver.common.keys import Keys
    folder, (source,) = part_files(work, "layout-bytes", {"letters.txt": b"abcdefghijklmnopq\nrstuvwxyz0123456\n"})
    for name, data, editable in LAYOUT_BYTES:
        layout = folder / f"{name}.layout"
        layout.write_bytes(data)
        before = native(program, source, layout, "0", folder / "native.csv")
        want_fields = before[2].split(b"\r\n")[0].count(b",") + 1
        page.load()
        page.choose(source=source, layout=layout)
        shown_fields = field_count(page)
        click_at(page, "#cuts .ruler .text", 2)
        clicked = field_count(page)
        note = page.element("cutNote").text
        handle = "#cuts .cutHandle[data-field='0']"
        drag_to(page, handle, "#cuts .handles .text", 3)
        dragged = page.js("return document.querySelector('#cuts .cut').dataset.to")
        page.chrome.driver.find_element(page.By.CSS_SELECTOR, handle).send_keys(Keys.ARROW_RIGHT)
        page.chrome.driver.find_element(page.By.CSS_SELECTOR, handle).send_keys(Keys.DELETE)
        after = field_count(page)
        saved, want, got, got_bytes = saved_and_converted(page, program, folder, source, name)
        same_csv = got_bytes == want[2] and got["status"] == want[1]
        if editable:
            # A lone CR that ends a row joins the line end the row gets (CR LF, as the program reads it).
            fine = (shown_fields == want_fields and clicked == want_fields + 1 and after == want_fields and dragged == "3"
                    and saved == (data[:-1] if data.endswith(b"\r") else data))
        else:
            fine = (shown_fields == want_fields == 255 and clicked == 255 and "255" in note and after == 255 and dragged == "3"
                    and saved.split(b"\n")[:2] == [b"4", b"2"] and saved.endswith(b"1\n4\n"))
        check(fine and same_csv,
              f"the layout's bytes, {name}: the program reads {want_fields} fields, the page shows {shown_fields}; "
              f"{clicked} after a click, the first cut dragged to {dragged}, {after} fields after a key and Delete; saved {shown(saved[:40].decode('latin-1'))}"
              f"{' = the file' if saved == data else ''}; its CSV {'is' if same_csv else 'is not'} the program's")
    cut_edits(page, program, folder, source)
    # A long layout: the box shows it through the line of its 255th width (a textarea of the
    # whole would redo 500,000 lines at each key), the rest is told under it and kept as it is;
    # a line typed at the box's end goes before it.
    layout = folder / "many.layout"
    tail = b"1\n" * 500000
    layout.write_bytes(b"5\n" + b"1\n" * 254 + tail)
    page.load()
    page.choose(source=source, layout=layout)
    box_length = len(page.element("layoutText").get_attribute("value"))
    told = page.js("const t = document.getElementById('layoutTail'); return !t || t.hidden ? '' : t.textContent")
    page.element("layoutText").send_keys(Keys.CONTROL, Keys.END)
    page.element("layoutText").send_keys("; x")
    saved, want, got, got_bytes = saved_and_converted(page, program, folder, source, "many")
    check(box_length == 510 and "1.00 MB more" in told and saved == b"5\n" + b"1\n" * 254 + b"; x\n" + tail and got_bytes == want[2],
          f"a layout of 500,255 lines: the box holds {box_length} characters, {told!r}; typed at its end, saved "
          f"{'as typed before the rest' if saved.endswith(b'; x' + chr(10).encode() + tail) else shown(saved[-20:].decode('latin-1'))}; the CSV {'is' if got_bytes == want[2] else 'is not'} the program's")
    # A layout file longer than the page holds, cut after its 255th width: the page says what it
    # holds, refuses Delete as for the whole file (one width fewer would bring the next in), and
    # converts as the program converts the whole file.
    layout = folder / "long.layout"
    layout.write_bytes(b"2\r\n" * 255 + b"7\r\n" * (6 << 20))
    want = native(program, source, layout, "0", folder / "native.csv")
    page.load()
    page.choose(source=source, layout=layout)
    said = page.element("layoutOrigin").text
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='0']").send_keys(Keys.DELETE)
    deleted = [field_count(page), page.element("cutNote").text]
    saved = saved_layout(page, "long.layout")
    got = page.convert()
    got_bytes = page.download(got["name"])
    check("holds the first 765 bytes" in said and deleted[0] == 255 and "No change" in deleted[1]
          and saved == b"2\r\n" * 255 and got_bytes == want[2],
          f"a layout file past what the page holds: {said[-160:]!r}; after Delete {deleted}; saved {len(saved)} bytes; "
          f"the CSV {'is' if got_bytes == want[2] else 'is not'} the program's on the whole file")
    typed_rows(page, program, folder, source)


# Typing in the box: name, the layout file's bytes, where the caret goes ("end": the box's end,
# "first": the end of its first line), the text typed there, the box's text before, and the
# layout's bytes after. A typed line replaces only its row; a letter the box would hide (a byte
# order mark, a bidirectional control) and text that looks like a sign keep their bytes.
TYPED_ROWS = [
    ("typed", b"5 ; Montr\xe9al\r\n3\r7\r\n", "end", "2", "5 ; Montr\u27e8E9\u27e9al\n3\u27e8CR\u27e97\n", b"5 ; Montr\xe9al\r\n3\r7\r\n2"),
    ("bom", b"\xef\xbb\xbf5\n3\n", "first", " x", "\u27e8EF\u27e9\u27e8BB\u27e9\u27e8BF\u27e95\n3\n", b"\xef\xbb\xbf5 x\n3\n"),
    ("bidi-override", "\u202e21\n3\n".encode(), "first", " x", "\u27e8E2\u27e9\u27e880\u27e9\u27e8AE\u27e921\n3\n", "\u202e21 x\n3\n".encode()),
    ("soft-hyphen", "\u00ad4\n3\n".encode(), "first", " ", "\u27e8C2\u27e9\u27e8AD\u27e94\n3\n", "\u00ad4 \n3\n".encode()),
    ("sign-as-text", "5 ; x\u27e80A\u27e97\n".encode(), "first", " ", "5 ; x\u27e8E2\u27e9\u27e89F\u27e9\u27e8A8\u27e90A\u27e97\n", "5 ; x\u27e80A\u27e97 \n".encode()),
    ("typed-line-end-sign", b"5\n", "first", " \u27e80A\u27e97", "5\n", "5 \u27e80A\u27e97\n".encode()),
    ("typed-signs-keep-the-caret", b"5\n3\n", "first", "\u27e8C3\u27e9\u27e8A9\u27e9x", "5\n3\n", b"5\xc3\xa9x\n3\n"),
]


def typed_rows(page, program, folder, source):
    from selenium.webdriver.common.keys import Keys
    for name, data, caret, typed, want_view, want_bytes in TYPED_ROWS:
        layout = folder / f"{name}.layout"
        layout.write_bytes(data)
        page.load()
        page.choose(source=source, layout=layout)
        box = page.element("layoutText")
        view = box.get_attribute("value")
        box.send_keys(Keys.CONTROL, Keys.END)
        if caret == "first":
            box.send_keys(Keys.CONTROL, Keys.HOME)
            box.send_keys(Keys.END)
        box.send_keys(typed)
        saved, want, got, got_bytes = saved_and_converted(page, program, folder, source, name)
        check(view == want_view and saved == want_bytes and got_bytes == want[2],
              f"typed in the box, {name}: it showed {view!r}; saved {saved!r}; the program's CSV {want[2][:30]!r}, the page's {got_bytes[:30]!r}")


def convert_off(page, program, work):
    """Convert is off, with the reason beside it, while the layout is refused or still being read;
    an empty layout is neither."""
    folder, (source, big, slow, empty) = part_files(work, "convert-off", {
        "ab.txt": b"abcd\nefgh\n", "refused.layout": b";" * (17 << 20) + b"\n2\n", "slow.layout": b"2\n2\n", "empty.layout": b""})
    state = lambda: page.js("return [document.getElementById('convert').disabled, document.getElementById('convertNote').textContent]")
    page.load()
    page.choose(source=source)
    page.element("layout").send_keys(str(big))
    waited(page, lambda: "is not used" in page.element("layoutOrigin").text)
    refused = state()
    page.element("convert").click()
    time.sleep(0.3)
    ran = page.js("return document.getElementById('status').textContent")
    # Being read: the page's reads of a layout file held back for a second.
    page.load()
    page.choose(source=source)
    page.js("const read = Blob.prototype.arrayBuffer; Blob.prototype.arrayBuffer = function () {"
            "  const bytes = read.call(this); return this.size === 4 ? new Promise((r) => setTimeout(() => r(bytes), 1000)) : bytes; };")
    page.element("layout").send_keys(str(slow))
    reading = state()
    # What is typed while the file is read would be replaced by its bytes: the box takes none.
    page.element("layoutText").send_keys("9")
    typed_while_read = page.js("return [document.getElementById('layoutText').readOnly, document.getElementById('layoutText').value]")
    waited(page, lambda: "slow.layout" in page.element("layoutOrigin").text)
    read_state = state() + page.js("return [document.getElementById('layoutText').readOnly]")
    page.load()
    page.choose(source=source, layout=empty)
    empty_state = state()
    # While a run goes, the choices that would change the layout are off, and used anyway they
    # change nothing: the result shown is the layout's.
    _, (long_source, schema) = part_files(work, "convert-off", {
        "long.txt": b"abc   defgh  ijk 12345\n" * 1000000, "base.csv": b"column,start,length\na,1,3\n"})
    page.load()
    page.choose(source=long_source, layout=schema)
    page.element("suggestCuts").click()
    page.chrome.install_sink(delay_ms=200)
    page.element("saveStream").click()
    page.element("convert").click()
    page.chrome.wait_for(lambda: page.js("return document.getElementById('progress').value") > 0, what="progress")
    controls = ["keepSuggestions", "dropSuggestions", "schemaBase"]
    off = page.js("return arguments[0].map((id) => document.getElementById(id).disabled)", controls)
    page.js("document.getElementById('keepSuggestions').disabled = false; document.getElementById('keepSuggestions').click();"
            "const s = document.getElementById('schemaBase'); s.disabled = false; s.value = '0'; s.dispatchEvent(new Event('change'))")
    got = page.wait_end()
    during = page.js("return document.getElementById('layoutText').value")
    check(off == [True] * len(controls) and during == "3 ; a\n" and got["status"] == SUCCESS_MESSAGE,
          f"during a run {controls} are off: {off}; used anyway, the layout stays {during!r}; {shown(got['status'])}")
    check(refused[0] and "refused.layout is not used" in refused[1] and ran == ""
          and reading[0] and "until slow.layout is read" in reading[1] and read_state == [False, "", False] and empty_state == [False, ""]
          and typed_while_read == [True, ""],
          f"Convert off while refused {refused}, while read {reading} (the box {typed_while_read}); on once read {read_state}, for an empty layout {empty_state}")


def cut_keys(page, work):
    """One tab stop for the cuts, the up and down arrow keys between them; Delete keeps the focus
    on a neighbour (the preview when none is left); Enter adds the typed cut; Ctrl+Z and Ctrl+Y
    and the buttons undo and redo the cut edits."""
    from selenium.webdriver.common.keys import Keys
    _, (source, layout, single) = part_files(work, "cut-keys", {"five.txt": b"aabbccddee\n", "five.layout": b"2\n" * 5, "one.layout": b"4\n"})
    page.load()
    page.choose(source=source, layout=layout)
    text = lambda: page.js("return document.getElementById('layoutText').value")
    active = lambda: page.js("const a = document.activeElement; return a.classList.contains('cutHandle') ? 'cut ' + a.dataset.field : a.id || a.tagName")
    stops = page.js("return Array.from(document.querySelectorAll('#cuts .cutHandle')).map(h => h.tabIndex)")
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='1']").click()
    page.chrome.driver.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    down = active()
    stops_after = page.js("return Array.from(document.querySelectorAll('#cuts .cutHandle')).map(h => h.tabIndex)")
    page.chrome.driver.switch_to.active_element.send_keys(Keys.DELETE)
    deleted = [active(), text()]
    page.chrome.driver.switch_to.active_element.send_keys(Keys.CONTROL, "z")
    undone = text()
    page.chrome.driver.switch_to.active_element.send_keys(Keys.CONTROL, "y")
    redone = text()
    page.element("undoCut").click()
    undone_button = text()
    page.element("redoCut").click()
    field = page.element("cutAt")
    field.send_keys("1" + Keys.ENTER)
    entered = text()
    page.load()
    page.choose(source=source, layout=single)
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='0']").send_keys(Keys.DELETE)
    last = [active(), text()]
    page.chrome.driver.switch_to.active_element.send_keys(Keys.CONTROL, "z")
    last.append(active())
    # The steps kept for undo hold at most 128 MiB: of a layout of 12 MiB, the last 10 of 20 edits.
    _, (big_layout,) = part_files(work, "cut-keys", {"big.layout": b"2\n" * 255 + b";" * (12 << 20) + b"\n"})
    page.load()
    page.choose(source=source, layout=big_layout)
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='0']").click()
    for n in range(20):
        page.chrome.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT if n % 2 == 0 else Keys.ARROW_LEFT)
    undos = 0
    while undos < 30 and page.js("return !document.getElementById('undoCut').disabled"):
        page.element("undoCut").click()
        undos += 1
    check(undos == 10, f"of 20 edits of a 12 MiB layout, {undos} can be undone")
    # Cuts past the bytes the preview shows: the first has a handle at the edge; deleted, the next.
    page.load()
    page.choose(source=source, layout_text="2\n500\n3\n")
    labels = lambda: page.js("return Array.from(document.querySelectorAll('#cuts .cutHandle')).map(h => h.getAttribute('aria-label').split(', the end')[0])")
    past = [labels()]
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='1']").send_keys(Keys.DELETE)
    past += [labels(), text(), active()]
    check(past == [["Cut after byte 2", "Cut after byte 502, past the 400 bytes shown"], ["Cut after byte 2", "Cut after byte 505, past the 400 bytes shown"], "2\n503\n", "cut 1"],
          f"cuts past the bytes shown: {past}")
    check(stops == [0, -1, -1, -1, -1] and down == "cut 2" and stops_after == [-1, -1, 0, -1, -1]
          and deleted == ["cut 2", "2\n2\n4\n2\n"] and undone == "2\n2\n2\n2\n2\n" and redone == deleted[1]
          and undone_button == undone and entered == "1\n1\n2\n4\n2\n" and last == ["cutsPane", "", "cut 0"],
          f"cut keys: tab stops {stops} then {stops_after}, down to {down}; Delete {deleted}; undo {undone!r}, "
          f"redo {redone!r}, button {undone_button!r}; Enter {entered!r}; the only cut deleted, then undone: {last}")


def glyph_names(page, work):
    """Every byte shown by a sign has a name for a screen reader, in the preview and the records."""
    _, (source, layout) = part_files(work, "glyph-names", {"signs.txt": b"a\x00b\xf2c" + "\u00e9".encode() + b"\n", "signs.layout": b"6\n2\n"})
    page.load()
    page.choose(source=source, layout=layout)
    page.js("const s = document.getElementById('letters'); s.value = 'utf-8'; s.dispatchEvent(new Event('change'))")
    names = [e.accessible_name for e in page.chrome.driver.find_elements(page.By.CSS_SELECTOR, "#cuts .line .byte")]
    records = [e.accessible_name for e in page.chrome.driver.find_elements(page.By.CSS_SELECTOR, "#records .byte")]
    want = ["NUL", "byte F2", "split letter, byte 1 of 2", "split letter, byte 2 of 2"]
    check(names == want and records == want, f"the signs' names: preview {names}, records {records}")


# Letters of each code page, by the published charts: byte, Latin-1, Windows-1252, 437, 850.
KNOWN_LETTERS = [(0x82, None, "\u201a", "\u00e9", "\u00e9"), (0x9c, None, "\u0153", "\u00a3", "\u00a3"),
                 (0x9b, None, "\u203a", "\u00a2", "\u00f8"), (0xe1, "\u00e1", "\u00e1", "\u00df", "\u00df"),
                 (0xe9, "\u00e9", "\u00e9", "\u0398", "\u00da"), (0xdb, "\u00db", "\u00db", "\u2588", "\u2588")]


def code_pages(page, program, work):
    """Letters shown as UTF-8, Latin-1, Windows-1252, or DOS 437 or 850: the guess, known letters of
    each, the tables against Python's codecs, the same widths and CSV whatever the choice, and a
    note where a letter read as UTF-8 spans a cut."""
    folder, (source, layout, utf8) = part_files(work, "code-pages", {
        "dos.txt": b"ab" + bytes(b for b, *_ in KNOWN_LETTERS) + b"\n", "dos.layout": b"4 ; Montr\xe9al\n4\n", "utf8.txt": "abc\u00e9fg\n".encode()})
    want = native(program, source, layout, "0", folder / "native.csv")
    page.load()
    page.choose(source=source, layout=layout)
    guess = page.js("return document.getElementById('lettersGuess').textContent")
    seen = {}
    for column, set_name in ((1, "latin1"), (2, "windows1252"), (3, "dos437"), (4, "dos850")):
        page.js(f"const s = document.getElementById('letters'); s.value = '{set_name}'; s.dispatchEvent(new Event('change'))")
        line = page.js("return Array.from(document.querySelector('#cuts .line .text').querySelectorAll('.seg')).map(s => s.textContent).join('')")
        expected = "ab" + "".join(row[column] or f"{row[0]:02X}" for row in KNOWN_LETTERS)
        name = page.js("return document.querySelectorAll('#records thead th')[1].textContent")
        expected_name = "Montr" + (KNOWN_LETTERS[4][column])
        seen[set_name] = (line == expected and name == expected_name + "al", line, name)
    tables = page.js("try { const t = codePageTables(); return [t.latin1.join(''), t.windows1252.join(''), t.dos437.join(''), t.dos850.join('')]; } catch (e) { return null; }")
    agree = []
    if tables:
        for table, codec in zip(tables, ("latin-1", "cp1252", "cp437", "cp850")):
            wrong = [b for b in range(0x80, 0x100) if len(table) == 256 and bytes([b]).decode(codec, "ignore") not in ("", table[b])]
            agree.append(len(table) == 256 and not wrong)
    got = page.convert()
    got_bytes = page.download(got["name"])
    cuts = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).map(e => e.dataset.to)")
    page.load()
    page.choose(source=utf8, layout=layout)
    split_shown = page.js("return !document.getElementById('splitNote').hidden && document.getElementById('splitNote').textContent")
    page.js("const s = document.getElementById('letters'); s.value = 'latin1'; s.dispatchEvent(new Event('change'))")
    split_latin1 = page.js("return !document.getElementById('splitNote').hidden")
    # Names that are UTF-8 (typed, or from a schema) show as typed in a code page's view; a name in
    # the code page, in its letters.
    page.load()
    page.choose(source=source, layout_text="10 ; Cit\u00e9\n2 ; n\u00b0\n")
    typed = page.js("return [Array.from(document.querySelectorAll('#fields tbody tr td:nth-child(2)')).map(e => e.textContent),"
                    " Array.from(document.querySelectorAll('#cuts .cutHandle')).map(e => e.getAttribute('aria-label'))]")
    check(typed[0] == ["Cit\u00e9", "n\u00b0"] and "the end of Cit\u00e9" in typed[1][0],
          f"UTF-8 names in a Windows-1252 view: {typed}")
    check("Windows-1252" in guess and all(ok for ok, *_ in seen.values()) and agree == [True] * 4,
          f"code pages: guessed {guess!r}; {seen}; the tables agree with Python's codecs: {agree}")
    check(got_bytes == want[2] and cuts == ["4", "8"] and split_shown and "line 1" in split_shown and not split_latin1,
          f"the choice changes the view only: CSV {'=' if got_bytes == want[2] else '!='} the program's, cuts {cuts}; "
          f"a split letter noted as UTF-8 ({shown(split_shown or '')}), not as Latin-1 ({split_latin1})")


def cap_forecast(page, work):
    """Before a download whose result is likely to pass the cap, the page says so and offers the
    streamed save; not for a small one."""
    folder = work / "forecast"
    folder.mkdir(parents=True, exist_ok=True)
    big = folder / "big.txt"
    with open(big, "wb") as out:
        out.write(b"abcdefghij\n" * 6000)
        out.truncate(1 << 30)  # the rest is a hole: the size counts, the sample is the lines
    small = folder / "small.txt"
    small.write_bytes(b"abcdefghij\n" * 100)
    layout = folder / "each.layout"
    layout.write_bytes(b"1\n" * 10)
    page.load()
    page.chrome.install_sink()
    page.choose(source=small, layout=layout)
    page.element("saveDownload").click()
    quiet = page.js("return document.getElementById('capNote').hidden")
    page.choose(source=big)
    page.element("saveDownload").click()
    note = page.js("const n = document.getElementById('capNote'); return !n.hidden && n.textContent")
    offered = page.js("return !document.getElementById('useStream').hidden")
    page.element("useStream").click() if offered else None
    taken = page.js("return document.getElementById('saveStream').checked && document.getElementById('capNote').hidden")
    check(quiet and note and "past the 256 MiB" in note and offered and taken,
          f"a download past the cap foretold: small quiet {quiet}; {shown(note or '')}; the streamed save offered {offered}, taken {taken}")
    big.unlink()


# "Suggest cuts" on samples whose real cuts are known: name, source, layout or schema, skip, and
# the counts when first built (found at least, added at most), which must not get worse.
SUGGESTIONS = [
    ("bundled example", "examples/accounts.txt", "examples/accounts.layout", "1", 2, 1),  # of 3
    ("csvkit testfixed", "tests/external/csvkit/testfixed", "tests/external/csvkit/testfixed_schema.csv", "0", 3, 0),  # of 9
    ("csvkit census", "tests/external/csvkit/usgeo_excerpt.upl", "tests/external/csvkit/census2000_geo_schema.csv", "0", 8, 1),  # of 82
    ("benchmark data", "bench", "bench", "1", 6, 3),  # of 17
]


def suggested(page, work, generator):
    """Suggest cuts: offered, never applied unasked; on each sample, how many of the real cuts it
    finds and how many it adds; kept, they become the layout."""
    root = pathlib.Path(__file__).resolve().parents[2]
    folder = work / "suggest"
    folder.mkdir(parents=True, exist_ok=True)
    for name, source, layout, skip, found_least, added_most in SUGGESTIONS:
        if source == "bench":
            source, layout = folder / "data.txt", folder / "data.layout"
            subprocess.run([sys.executable, str(generator), "1", str(source), str(layout)], check=True)
        else:
            source, layout = root / source, root / layout
        page.load()
        page.choose(source=source, layout=layout, skip=skip)
        real = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).map(e => Number(e.dataset.to)).filter(t => t > 0)")
        real = set(real[:-1]) if real else set()
        page.element("layoutText").clear()
        page.element("layoutText").send_keys(" ")
        page.element("suggestCuts").click()
        cuts = page.js("return Array.from(document.querySelectorAll('#suggestList input')).filter(i => i.dataset.end !== 'true').map(i => Number(i.value))")
        unasked = page.js("return document.getElementById('layoutText').value") == " "
        found, added = len(real & set(cuts)), len(set(cuts) - real)
        check(unasked and found >= found_least and added <= added_most,
              f"suggested cuts on the {name}: {found} of {len(real)} real cuts found, {added} added (recorded: at least {found_least}, at most {added_most}); nothing applied unasked: {unasked}")
    marks = lambda: page.js("return document.querySelectorAll('#cuts .ruler .suggested').length")
    offered = page.js("return document.querySelectorAll('#suggestList input').length")
    shown_marks = marks()
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#suggestList input").click()
    dropped_one = marks()
    page.element("keepSuggestions").click()
    kept = page.js("return document.querySelectorAll('#fields tbody tr').length")
    # The layout " " is a field of width 0 already; each kept cut adds one.
    check(shown_marks == offered and dropped_one == offered - 1 and kept == 1 + offered - 1 and marks() == 0,
          f"the {offered} suggested cuts marked on the ruler ({shown_marks}, {dropped_one} once one is unchecked); "
          f"kept, they are the layout: {kept} fields")


def routines():
    """No routine of the page's scripts is longer than about 70 lines."""
    root = pathlib.Path(__file__).resolve().parents[2] / "web"
    longest = []
    for path in sorted(root.glob("*.js")):
        text = path.read_text(encoding="utf-8")
        for start in re.finditer(r"\bfunction\b[^{;]*\{|=>\s*\{", text):
            depth, i, quote = 0, start.end() - 1, None
            while i < len(text):
                c = text[i]
                if quote:
                    if c == "\\":
                        i += 1
                    elif c == quote:
                        quote = None
                elif c in "'\"`":
                    quote = c
                elif text.startswith("//", i):
                    i = text.index("\n", i) - 1
                elif c == "{":
                    depth += 1
                elif c == "}":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            lines = text.count("\n", start.start(), i) + 1
            name = re.search(r"function\s*(\w*)", start.group(0))
            longest.append((lines, f"{path.name}:{text.count(chr(10), 0, start.start()) + 1} {name.group(1) if name else '(arrow)'}"))
    longest.sort(reverse=True)
    check(longest and longest[0][0] <= 70, f"the longest routines in web/: {longest[:3]}")


def slips(page, program, work):
    """Small slips: no "first 0 lines", no rate of a run too short to time, and no sliver of a
    line left of the line numbers when the preview scrolls sideways."""
    _, (empty, tiny, wide, layout) = part_files(work, "slips", {
        "empty.txt": b"", "tiny.txt": b"ab\n",
        "wide.txt": b"".join(bytes(0x41 + (n + i) % 26 for i in range(300)) + b"\n" for n in range(10)), "wide.layout": b"150\n150\n"})
    page.load()
    page.choose(source=empty)
    note = page.element("previewNote").text
    page.choose(source=tiny, layout=layout)
    page.convert()
    rate = page.element("rate").text
    page.choose(source=wide)
    covered = page.js("const p = document.getElementById('cutsPane'); p.scrollLeft = 700;"
                      "const box = p.getBoundingClientRect(), line = document.querySelector('#cuts .line[data-line=\"3\"]').getBoundingClientRect();"
                      "const hit = document.elementFromPoint(box.left + 3, line.top + line.height / 2);"
                      "return hit ? (hit.closest('.seg, .cut') ? 'a sliver of ' + hit.className : 'clear') : 'nothing'")
    check("first 0" not in note and "0.00 MB/s" not in rate and covered == "clear",
          f"small slips: {shown(note)}; rate {rate!r}; left of the line numbers: {covered}")


def wide_file(page, work):
    """Wide files readable: the ruler and the line numbers stay in place while the cuts pane
    scrolls; narrow fields labelled by their number; a field's details shown on a tap or on the
    focus of its cut's handle; neighbours never share a shade, and there are more than 6."""
    from selenium.webdriver.common.keys import Keys
    folder = work / "wide"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "wide.txt"
    source.write_bytes(b"".join(bytes(0x41 + (n + i) % 26 for i in range(300)) + b"\n" for n in range(40)))
    layout = folder / "wide.layout"
    layout.write_bytes(b"".join(b"%d ; column %d\n" % (1 + i % 3, i + 1) for i in range(150)))
    page.load()
    page.chrome.driver.set_window_size(800, 900)
    page.choose(source=source, layout=layout)
    before = page.js("const p = document.getElementById('cutsPane').getBoundingClientRect();"
                     "const r = document.querySelector('#cuts .ruler').getBoundingClientRect();"
                     "const n = document.querySelector('#cuts .line[data-line=\"20\"] .number').getBoundingClientRect();"
                     "return [r.top - p.top, n.left - p.left]")
    page.js("const p = document.getElementById('cutsPane'); p.scrollTop = 200; p.scrollLeft = 600;")
    after = page.js("const p = document.getElementById('cutsPane').getBoundingClientRect();"
                    "const r = document.querySelector('#cuts .ruler').getBoundingClientRect();"
                    "const n = document.querySelector('#cuts .line[data-line=\"20\"] .number').getBoundingClientRect();"
                    "return [r.top - p.top, n.left - p.left, document.getElementById('cutsPane').scrollLeft]")
    shades = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).map(e => Array.from(e.classList).find(c => /^f\\d+$/.test(c)))")
    labels = page.js("return Array.from(document.querySelectorAll('#cuts .cut')).slice(0, 3).map(e => e.textContent)")
    page.js("document.getElementById('cutsPane').scrollLeft = 0")
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cut[data-field='2']").click()
    tapped = page.element("fieldInfo").text
    page.chrome.driver.find_element(page.By.CSS_SELECTOR, "#cuts .cutHandle[data-field='4']").send_keys(Keys.SHIFT)
    focused = page.element("fieldInfo").text
    page.chrome.driver.set_window_size(1280, 1000)
    check(after[2] > 0 and abs(after[0] - before[0]) < 2 and abs(after[1] - before[1]) < 2,
          f"the ruler and the line numbers stay in place: {before} then {after}")
    check(len(set(shades)) > 6 and all(a != b for a, b in zip(shades, shades[1:])) and labels == ["1", "2", "3"]
          and tapped.startswith("Field 2, column 2: bytes 2 to 3") and focused.startswith("Field 5, column 5"),
          f"fields told apart: {len(set(shades))} shades, labels {labels}; tapped {shown(tapped)}; focused {shown(focused)}")


def past_cap(page, program, work):
    """A download past the page's cap: the first part is there to download, and is the start of the
    program's result."""
    folder = work / "cap"
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "wide.txt"
    layout = folder / "wide.layout"
    # Each byte a field of its own: four bytes of CSV per byte, 560 MB for 140 MB.
    line = bytes(0x61 + i % 26 for i in range(254)) + b"\n"
    with open(source, "wb") as out:
        block = line * 4096
        for _ in range(140_000_000 // len(block)):
            out.write(block)
    layout.write_bytes(b"1\n" * 254)
    destination = folder / "native.csv"
    subprocess.run([program, str(source), str(layout), str(destination), "0"], capture_output=True, check=True)
    page.load()
    page.choose(source=source, layout=layout)
    got = page.convert(timeout=120)
    href = page.js("return document.getElementById('download').getAttribute('href')")
    try:
        kept = page.download(got["name"]) if href else b""
    except AssertionError:  # a link that gives no file
        kept = b""
    with open(destination, "rb") as made:
        start = made.read(len(kept))
    check(got["partial"] and 0 < len(kept) and kept == start and "ends where the run stopped" in got["outcome"],
          f"past the cap: {got['name']}, {len(kept)} bytes downloaded, the start of the result; {shown(got['outcome'])}")

    shutil.rmtree(folder)

    # A result the browser could not build: Chromium then reads the Blob as NotReadableError (as
    # it did for one of 512 MiB), put in place here by a Blob whose reads fail. The page says so
    # and offers no link that would give nothing.
    folder.mkdir(parents=True, exist_ok=True)
    small = folder / "small.txt"
    small.write_bytes(b"ab\ncd\n")
    layout.write_bytes(b"2\n")
    page.load()
    page.choose(source=small, layout=layout)
    page.js("""const slice = Blob.prototype.slice;
               Blob.prototype.slice = function (...args) {
                 const part = slice.apply(this, args);
                 if (this.type === 'text/csv')
                   part.arrayBuffer = () => Promise.reject(new DOMException('unreadable', 'NotReadableError'));
                 return part;
               };""")
    got = page.convert()
    href = page.js("return document.getElementById('download').getAttribute('href')")
    shutil.rmtree(folder)
    check(href is None and "could not keep" in got["outcome"],
          f"a result the browser cannot keep: link {'offered' if href else 'not offered'}; {shown(got['outcome'][-110:])}")


def policy(page, work):
    """Nothing the page's policy covers sends a request: a listener on this machine receives no
    byte from a fetch, an XHR, a WebSocket, a beacon, an image, a frame, an object or a form (a
    refused frame or form may still make Chromium connect ahead, sending nothing); and no string
    becomes HTML (Trusted Types)."""
    import socket
    import threading
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    received = []

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.settimeout(1)
            try:
                received.append(connection.recv(200))
            except OSError:
                received.append(b"")
            connection.close()

    threading.Thread(target=serve, daemon=True).start()
    page.load()
    url = f"http://127.0.0.1:{listener.getsockname()[1]}/"
    tried = page.chrome.driver.execute_async_script("""
        const url = arguments[0], done = arguments[1], tried = [];
        const attempt = (what, fn) => { try { fn(); tried.push(what); } catch (e) { tried.push(what + ' refused'); } };
        attempt('fetch', () => fetch(url).catch(() => {}));
        attempt('xhr', () => { const x = new XMLHttpRequest(); x.open('GET', url); x.send(); });
        attempt('websocket', () => new WebSocket(url.replace('http', 'ws')));
        attempt('beacon', () => navigator.sendBeacon(url, 'x'));
        attempt('image', () => { const i = document.createElement('img'); i.src = url + 'i.png'; document.body.append(i); });
        attempt('frame', () => { const f = document.createElement('iframe'); f.src = url + 'f'; document.body.append(f); });
        attempt('object', () => { const o = document.createElement('object'); o.data = url + 'o'; document.body.append(o); });
        attempt('form', () => { const f = document.createElement('form'); f.action = url + 'form'; f.method = 'post';
                                document.body.append(f); f.submit(); });
        attempt('html', () => { document.body.insertAdjacentHTML('beforeend', '<img src="' + url + 'h.png">'); });
        setTimeout(() => done(tried), 3000);""", url)
    listener.close()
    requests = [r for r in received if r]
    check(not requests and "html refused" in tried,
          f"the page's policy: {len(requests)} requests reached a listener ({len(received)} connections); {', '.join(tried)}")


def network(page, chrome):
    urls = chrome.collect_requests()
    page_url = pathlib.Path(page.page).resolve().as_uri()
    others = [u for u in urls if u != page_url and not u.startswith(("blob:", "data:"))]
    check(not others, f"no network request: {len(urls)} requests seen, all the page itself, blob: or data:"
                      + ("" if not others else f"; others: {others[:5]}"))
    page.load()
    refused = chrome.driver.execute_async_script(
        "const done = arguments[0];"
        "fetch('http://127.0.0.1:9/').then(() => done('fetched'), (e) => done('refused: ' + e.name));")
    check(refused.startswith("refused"), f"the page's policy refuses a request: {refused}")


def main():
    page_file, program, work = sys.argv[1:4]
    root = pathlib.Path(__file__).resolve().parents[2]
    generator = pathlib.Path(sys.argv[4]) if len(sys.argv) > 4 else root / "bench" / "generate.py"
    browser.require_browser()
    if not os.path.exists(page_file):
        print(f"skipped: {page_file} was not built")
        sys.exit(browser.SKIP)
    work = pathlib.Path(work).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    chrome = browser.Browser(work / "downloads")
    try:
        page = Page(chrome, page_file)
        # PAGE_TEST_ONLY=name,name runs only those parts (while working on one).
        only = set(filter(None, os.environ.get("PAGE_TEST_ONLY", "").split(",")))
        parts = [
            ("example", lambda: example_row(page, program, work, root / "examples")),
            ("content", lambda: content_rows(page, program, work)),
            ("typed", lambda: typed_layout(page, program, work)),
            ("preview", lambda: preview(page, program, work)),
            ("trust", lambda: trust(page, program, work)),
            ("letters", lambda: letters(page, work)),
            ("outcomes", lambda: outcomes(page, program, work)),
            ("accessibility", lambda: accessibility(page, work)),
            ("schema", lambda: schema(page, program, work)),
            ("click-to-cut", lambda: click_to_cut(page, program, work)),
            ("wide", lambda: wide_file(page, work)),
            ("layout-bytes", lambda: layout_bytes(page, program, work)),
            ("convert-off", lambda: convert_off(page, program, work)),
            ("cut-keys", lambda: cut_keys(page, work)),
            ("glyph-names", lambda: glyph_names(page, work)),
            ("code-pages", lambda: code_pages(page, program, work)),
            ("forecast", lambda: cap_forecast(page, work)),
            ("suggest", lambda: suggested(page, work, generator)),
            ("routines", routines),
            ("slips", lambda: slips(page, program, work)),
            ("same-file", lambda: save_over_source(page, program, work)),
            ("large", lambda: large_file(page, program, work, generator)),
            ("cap", lambda: past_cap(page, program, work)),
            ("network", lambda: network(page, chrome)),
            # After the check of the driver's log: these requests are made on purpose.
            ("policy", lambda: policy(page, work)),
        ]
        for name, part in parts:
            if not only or name in only:
                part()
    finally:
        chrome.quit()
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    if skipped:
        print("skipped: " + "; ".join(skipped) + " (every other part passed)")
        sys.exit(browser.SKIP)
    print("all passed")


if __name__ == "__main__":
    main()
