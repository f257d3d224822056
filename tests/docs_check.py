#!/usr/bin/env python3
"""Checks that the documents tell the converter's own statuses and limits: the status table of
README.md and the EXIT STATUS list of the manual page against the status table of
converter/statuses.h (and the status values of the converter's headers), and the limits the page's
script copies (web/page.js) against the converter's headers.
Usage: docs_check.py SOURCE_DIR"""
import os
import re
import sys


def read(root, path):
    with open(f"{root}/{path}", encoding="utf-8") as f:
        return f.read()


def converter_headers(root):
    """Every header of the converter, as one text: the constants live in several."""
    folder = f"{root}/converter"
    return "\n".join(read(root, f"converter/{name}") for name in sorted(os.listdir(folder)) if name.endswith(".h"))


def converter_statuses(root):
    """{status value: message} from the converter's sources; the usage text as 'usage'."""
    header = converter_headers(root)
    values = {name: int(value) for name, value in
              re.findall(r"inline constexpr Int (status\w+) = (-?\d+);", header)}
    statuses = read(root, "converter/statuses.h")
    table = statuses[statuses.index("statusTexts[]"):]
    table = table[:table.index("};")]
    texts = {}
    for name, message in re.findall(r"\{(status\w+),\s*\"([^\"]*)\"", table):
        texts[values[name]] = "usage" if name == "statusUsage" else message
    destination = re.search(r"destinationOpenMessage = \"([^\"]+)\"", header).group(1)
    return texts, destination, values


def expected_rows(root):
    texts, destination, _ = converter_statuses(root)
    rows = set(texts.items())
    rows.add((4, destination))
    rows.add((3, "abnormal program termination"))
    return rows


def readme_rows(root):
    text = read(root, "README.md")
    rows = set()
    for status, message in re.findall(r"^\| (\d+) \| (`[^`]*`|the usage text) \|", text, re.MULTILINE):
        rows.add((int(status), "usage" if message == "the usage text" else message.strip("`")))
    return rows


def manual_rows(root):
    text = read(root, "man/tarvelon.1.in")
    section = text[text.index(".SH EXIT STATUS"):]
    section = section[:section.index("\n.SH", 1)]
    rows = set()
    for status, line in re.findall(r"^\.TP\n\.B (\d+)\n(.*)$", section, re.MULTILINE):
        message = "usage" if line.startswith("the usage text") else line.split(":")[0].strip()
        rows.add((int(status), message))
    for message in re.findall(r"\\\(lq(abnormal program termination)\\\(rq", section):
        rows.add((3, message))
    return rows


def page_limits(root):
    header = converter_headers(root)
    fields = int(re.search(r"maximumFields = (\d+);", header).group(1))
    buffer = int(re.search(r"recordBufferSize = (\d+);", header).group(1))
    limit = int(re.search(r"recordTextLimit = recordBufferSize - (\d+);", header).group(1))
    script = "\n".join(read(root, f"web/{name}") for name in sorted(os.listdir(f"{root}/web")) if name.endswith(".js"))
    return {
        "maximumFields": (fields, int(re.search(r"const maximumFields = (\d+);", script).group(1))),
        "recordTextLimit": (buffer - limit, int(re.search(r"const recordTextLimit = (\d+);", script).group(1))),
    }


def main():
    root = sys.argv[1]
    failures = []
    expected = expected_rows(root)
    for name, rows in (("README.md", readme_rows(root)), ("the manual page", manual_rows(root))):
        if rows != expected:
            failures.append(f"{name}: statuses missing {sorted(expected - rows)}, not the converter's {sorted(rows - expected)}")
    for name, (converter, page) in page_limits(root).items():
        if converter != page:
            failures.append(f"web/*.js: {name} is {page}, the converter's is {converter}")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"README.md, the manual page and the page's scripts agree with the converter ({len(expected)} statuses)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
