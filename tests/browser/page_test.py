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
- No network request is made (the driver's performance log), and the page's policy refuses one.

Usage: page_test.py PAGE.html PROGRAM WORK_DIR [GENERATOR.py]
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import time
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import browser  # noqa: E402

failures = []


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
    check(got_bytes == want_bytes and got["status"] == want_message == "Conversion successfull" and got["exit"] == "0",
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
                    ["3", False, "empty: no record", ""], ["4", False, "", "B\u24002  Bob\u25aa\u25aa  Z"]],
          f"preview lines: {lines}")
    segments = page.js("return Array.from(document.querySelectorAll('#cuts .line[data-line=\"2\"] .seg')).map(e => "
                       "[e.dataset.field || '', e.textContent])")
    check(segments == [["1", "A1   "], ["2", "Alice  "], ["5", "Y"]], f"preview shading of line 2: {segments}")
    shown_bytes = page.js("return Array.from(document.querySelectorAll('#cuts .line[data-line=\"4\"] .byte')).map(e => e.title)")
    check(shown_bytes == ["byte 0x00", "byte 0xC3", "byte 0xA9"], f"non-printable bytes shown: {shown_bytes}")
    check(page.js("return !document.getElementById('utf8Note').hidden"), "the note that widths count bytes")
    table = page.js("return Array.from(document.querySelectorAll('#records tr')).map(r => "
                    "Array.from(r.children).map(c => c.textContent))")
    check(table == [["Line", "code", "name", "nothing", "back", "Field 5"],
                    ["2", "A1", "Alice", "", "", "e  Y"],
                    ["4", "B\u24002", "Bob\u25aa\u25aa", "", "", "\u25aa  Z"]],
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
    page.element("convert").click()
    progress, peak = [], baseline
    while page.js("return document.getElementById('convert').disabled"):
        progress.append(page.js("return document.getElementById('progress').value"))
        peak = max(peak, page.chrome.renderer_rss())
        time.sleep(0.02)
    got = page.wait_end()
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
    page.choose(source=source, layout=layout)
    page.chrome.install_sink(pick_source=True)
    got = page.convert(streaming=True)
    sink = page.chrome.sink()
    check(got["status"] == want[1] and got["exit"] == str(want[0]) == "4" and sink["bytes"] == 0 and not sink["closed"]
          and source.read_bytes() == b"ab\ncd\n",
          f"saving over the source: status {got['exit']} {shown(got['status'])}, {sink['bytes']} bytes written")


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
        example_row(page, program, work, root / "examples")
        content_rows(page, program, work)
        typed_layout(page, program, work)
        preview(page, program, work)
        save_over_source(page, program, work)
        large_file(page, program, work, generator)
        network(page, chrome)
    finally:
        chrome.quit()
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
