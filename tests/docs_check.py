#!/usr/bin/env python3
"""Checks that the documents tell the program as it is:
- the status table of README.md and the EXIT STATUS list of the manual page against the status
  table of converter/statuses.h (as tests/statuses.py reads it), and the limits the page's script
  copies (web/*.js) against the converter's headers;
- every file path and every code name that README.md, docs/*.md and bench/README.md put in
  backticks is in the tree, and a file they say holds a name defines it;
- the sizes, limits, counts and times that the documents state (FIGURES below) against the
  constants of the sources they describe.
Every disagreement is printed with the document, its line and the name or figure.
Usage: docs_check.py SOURCE_DIR"""
import fnmatch
import os
import re
import sys

from statuses import DESTINATION_OPEN_MESSAGE, MESSAGE, STATUS


def read(root, path):
    with open(f"{root}/{path}", encoding="utf-8") as f:
        return f.read()


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


# --- Statuses and the page's limits.

def converter_headers(root):
    """Every header of the converter, as one text: the constants live in several."""
    folder = f"{root}/converter"
    return "\n".join(read(root, f"converter/{name}") for name in sorted(os.listdir(folder)) if name.endswith(".h"))


def expected_rows():
    """(status, message) of every outcome, from the one table (tests/statuses.py reads it); the
    usage text as 'usage'."""
    rows = {(value, "usage" if value == STATUS["statusUsage"] else text) for value, text in MESSAGE.items()}
    rows.add((STATUS["statusDestinationOpen"], DESTINATION_OPEN_MESSAGE))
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


def status_failures(root):
    failures = []
    expected = expected_rows()
    for name, rows in (("README.md", readme_rows(root)), ("man/tarvelon.1.in", manual_rows(root))):
        if rows != expected:
            failures.append(f"{name}: statuses missing {sorted(expected - rows)}, not the converter's {sorted(rows - expected)}")
    for name, (converter, page) in page_limits(root).items():
        if converter != page:
            failures.append(f"web/*.js: {name} is {page}, the converter's is {converter}")
    return failures, len(expected)


# --- Names and paths in backticks.

# The documents whose backticked names and paths must be in the tree.
NAMED_IN = ["README.md", "bench/README.md"]
# Where a name is looked for: the sources, tests, benchmark, build and CI files (not the documents,
# which would find every name in themselves).
SEARCHED = ["converter", "platform", "policy", "tools", "tests", "bench", "web", "contrib", "fuzz", "cmake",
            "man", "packaging", ".ci", "CMakeLists.txt"]
SEARCHED_EXTENSIONS = {"", "c", "cpp", "h", "S", "ld", "py", "sh", "js", "mjs", "html", "css", "txt", "cmake", "in",
                       "json"}
# A word with one of these endings is a file name.
FILE_EXTENSIONS = {"c", "cpp", "h", "S", "ld", "py", "sh", "js", "mjs", "md", "cmake", "json", "html", "css", "dot",
                   "svg", "png", "in", "layout", "exe", "EXE"}
# Folders whose files a build makes: such a path is right when the tree names the file it makes.
BUILD_FOLDERS = {"build", "build-win32", "build-bench", "share"}
# Named in the documents, legitimately not in the tree:
EXEMPT = {
    "SharedArrayBuffer",          # the browser's, which the page cannot have from file:// (page.md)
    "posix_fadvise(SEQUENTIAL)",  # a system call measured and left out (bench/README.md)
    "handOff",                    # a mechanism the A/B table of bench/README.md took out
}


def backticked(text):
    """(offset, text) of every code span, its line breaks read as spaces."""
    for match in re.finditer(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", text, re.DOTALL):
        yield match.start(2), re.sub(r"\s+", " ", match.group(2)).strip()


def is_code_name(word):
    """A word with a capital inside (not all capitals: DOS text) or an underscore, a::b, or f()."""
    if "::" in word or re.fullmatch(r"[A-Za-z_]\w*\(.*\)", word):
        return True
    if not re.fullmatch(r"[A-Za-z_][\w.]*", word):
        return False
    return "_" in word or (re.search(r".[A-Z]", word) is not None and re.search(r"[a-z]", word) is not None)


def is_path(word):
    if word.startswith("/") or re.search(r"[\\:~]", word):
        return False  # a system path, DOS text, a URL scheme
    extension = word.rsplit(".", 1)[1] if "." in word else ""
    return "/" in word or extension in FILE_EXTENSIONS


class Tree:
    """The files of the tree, and a whole-word search of the searched ones."""

    def __init__(self, root):
        self.root = root
        self.paths = set()
        for folder, folders, files in os.walk(root):
            folders[:] = [f for f in folders if not (f.startswith("build") or f in (".git", "axe", "node_modules"))]
            relative = os.path.relpath(folder, root)
            for name in folders + files:
                self.paths.add(os.path.normpath(f"{relative}/{name}"))
        # What a build or a test installs into the tree (tests/browser/axe/): the names .gitignore
        # gives.
        self.ignored = set()
        for path in self.paths:
            if os.path.basename(path) == ".gitignore":
                self.ignored |= {line.strip().strip("/") for line in read(root, path).splitlines()}
        self.texts = {}
        for path in sorted(self.paths):
            top = path.split("/")[0]
            extension = path.rsplit(".", 1)[1] if "." in os.path.basename(path) else ""
            # Not this script, whose exempt list would find itself.
            if (top in SEARCHED and extension in SEARCHED_EXTENSIONS and os.path.isfile(f"{root}/{path}") and
                    path != "tests/docs_check.py"):
                try:
                    self.texts[path] = read(root, path)
                except UnicodeDecodeError:
                    pass
        self.everything = "\n".join(self.texts.values())
        self.found = {}

    def has_word(self, word, prefix=False):
        key = (word, prefix)
        if key not in self.found:
            pattern = r"(?<![\w])" + re.escape(word) + ("" if prefix else r"(?![\w])")
            self.found[key] = re.search(pattern, self.everything) is not None
        return self.found[key]

    def has_path(self, path):
        path = path.rstrip("/")
        if "*" in path:
            return any(fnmatch.fnmatch(p, path) for p in self.paths)  # docs/*.md
        if os.path.normpath(path) in self.paths or any(p.endswith("/" + path) for p in self.paths):
            return True
        name = path.split("/")[-1]
        made = path.split("/")[0] in BUILD_FOLDERS or name in self.ignored
        if made or name.rsplit(".", 1)[-1] in ("exe", "EXE", "html"):
            # Made by the build: the build files name it (peak-memory.exe: the target peak-memory).
            return self.has_word(name) or self.has_word(name.rsplit(".", 1)[0])
        return False

    def defines(self, path, word):
        """Whether the file at path (or a file under the folder) defines or declares word: a
        declaration that names it after its type and before its parameters or value, a class,
        struct or macro of that name, or the definition of a member of a class of that name."""
        path = path.rstrip("/")
        return any(self.declares(text, word) for p, text in self.texts.items()
                   if p == path or p.startswith(path + "/") or p.endswith("/" + path))

    def has_name(self, name):
        if name in EXEMPT:
            return True
        pattern = name.endswith("*")
        name = re.sub(r"\.?\*$", "", name)  # a test pattern: Faults.*, DiskFillsAfter*
        call = re.fullmatch(r"([\w:]+)\(.*\)", name)
        if call:
            name = call.group(1)
        if self.has_word(name, prefix=pattern):
            return True
        if "::" in name:
            # a::b: declared in the namespace, class or struct a itself (not in one nested in it).
            *scopes, last = name.split("::")
            return any(self.declares(scope_text, last, qualified=False) for text in self.texts.values()
                       for scope_text in scope_bodies(text, scopes[-1]))
        return False

    @staticmethod
    def declares(text, word, qualified=True):
        """Whether text declares or defines word (see defines); qualified: also as x::word."""
        name = re.escape(word)
        attributes = r"(?:\[\[[^\]]*\]\]\s*)*"
        type_word = r"(?!(?:return|else|case|new|delete|throw)\b)[\w:<>,*&]+[ \t*&]+"
        qualifier = r"(?:\w+::)*" if qualified else r"(?<!::)"
        declaration = rf"^[ \t]*{attributes}(?:{type_word})+{qualifier}{name}\s*(?:\(|=|\[|;|\{{)"
        pattern = rf"{declaration}|^\s*(?:class|struct|enum class|enum)\s+{name}\b|^#define {name}\b"
        if qualified:
            pattern += rf"|^\S.*\b{name}::\w+\s*\("
        return re.search(pattern, text, re.MULTILINE) is not None


def scope_bodies(text, scope):
    """The text directly inside each namespace, class or struct named scope (what is nested deeper
    left out)."""
    for match in re.finditer(rf"\b(?:namespace|class|struct)\s+{re.escape(scope)}\b[^;{{()]*\{{", text):
        depth, body = 1, []
        for character in text[match.end():]:
            depth += {"{": 1, "}": -1}.get(character, 0)
            if depth == 0:
                break
            if depth == 1 and character not in "{}":
                body.append(character)
        yield "".join(body)


def checked_words(span):
    """The names and paths of a code span that must be in the tree: the span itself when it is one
    name or path; of a formula, its names; of a command, the paths of the tree among its words (its
    program, its files)."""
    if span.startswith("@"):
        return []  # a package of npm's registry
    if " " not in span:
        if "=" in span:
            return []  # a setting or option value: parts=N
        return [span] if is_path(span) or is_code_name(span) else []
    if re.fullmatch(r"[\w:]+(?: [-+*/] [\w:]+)+", span):
        return [word for word in re.findall(r"[\w:]+", span) if is_code_name(word)]
    first = re.match(r"[A-Za-z_][\w:]*(?=\(| )", span)
    if first and is_code_name(first.group(0)):
        return [first.group(0)]  # a call with its arguments, a declaration: CEngine engine
    words = []
    for position, word in enumerate(span.split(" ")):
        word = word.split("=")[-1]
        tree_folder = word.split("/")[0] in SEARCHED + ["docs", "examples"] and "/" in word
        if is_path(word) and (tree_folder or (position == 0 and "." in word)):
            words.append(word)
    return words


def name_failures(root, documents):
    tree = Tree(root)
    failures = []
    count = 0
    for document in documents:
        text = read(root, document)
        for offset, span in backticked(text):
            for word in checked_words(span):
                count += 1
                found = tree.has_path(word) if is_path(word) else tree.has_name(word)
                if not found:
                    kind = "path" if is_path(word) else "name"
                    failures.append(f"{document}:{line_of(text, offset)}: the {kind} `{word}` is not in the tree")
        for offset, names, paths in attributions(text):
            for name in names:
                known = all(is_path(p) and tree.has_path(p) for p in paths)
                if known and is_code_name(name) and not is_path(name) and name not in EXEMPT:
                    count += 1
                    if not any(tree.defines(p, re.sub(r"\(.*\)$", "", name).split("::")[-1]) for p in paths):
                        failures.append(f"{document}:{line_of(text, offset)}: {' or '.join(f'`{p}`' for p in paths)} "
                                        f"does not define `{name}`")
    return failures, count


def attributions(text):
    """(offset, names, files) where a document says which file holds a name: "`Name` in `path`",
    "`Name` (`path`)", "(`Name`, `path`)", and the source map's "`file`, `file`: `Name` and `Name`;"."""
    for match in re.finditer(r"`([^`\s]+)`(?: in\s+|\s+\(|, )`([^`\s]+/[^`\s]*|[^`\s]+\.\w+)`", text):
        yield match.start(), [match.group(1)], [match.group(2)]
    for match in re.finditer(r"((?:`[^`\s/]+\.\w+`,\s+)*`[^`\s/]+\.\w+`):\s+([^;]*)", text):
        files = re.findall(r"`([^`]+)`", match.group(1))
        names = re.findall(r"`([^`]+)`", match.group(2).split(" (")[0])
        yield match.start(), names, files


# --- Figures against constants.

NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
                "nine": 9, "ten": 10, "twelve": 12, "sixteen": 16}
UNITS = {"KiB": 1024, "MiB": 1024 * 1024, "KB": 1000, "bytes": 1, "byte": 1, "µs": 1}

# (document, the sentence with each figure as a group, the constants' expression for each figure;
# the picture's texts too).
# A figure is a number (10,765), a number word (five) or either with a unit (128 KiB, 200 µs); the
# expressions read the constants of the sources (constants() below; dos_ for the DOS edition's).
FIGURES = [
    ("README.md", r"memory flat whatever the file \(about (\d+ MiB)\)", ["at_least(buffer_bytes)"]),
    ("README.md", r"a record would pass ([\d,]+) characters", ["recordTextLimit"]),
    ("man/tarvelon.1.in", r"At most (\d+) widths", ["maximumFields"]),
    ("man/tarvelon.1.in", r"at most ([\d,]+) characters", ["recordTextLimit"]),
    ("man/tarvelon.1.in", r"through a ([\d,]+)-byte buffer", ["fileBufferSize"]),
    ("man/tarvelon.1.in", r"leaves in (\d+ KiB) blocks", ["writeBlockSize"]),
    ("man/tarvelon.1.in", r"up to (\d+ KiB) of the output", ["largeBlockCount * writeBlockSize"]),
    ("man/tarvelon.1.in", r"a (\d+)-byte output buffer", ["dos_fileBufferSize"]),
    ("docs/design.md", r"a whole ([\d,]+)-byte buffer", ["fileBufferSize"]),
    ("docs/design.md", r"certain to pass ([\d,]+) characters", ["recordTextLimit"]),
    ("docs/design.md", r"finds newlines (\d+) bytes at a time", ["newlineLookWidth"]),
    ("docs/design.md", r"`platform/edition.h`: (\d+ KiB) \+ (\d+ MiB) \+ (\d+) bytes, "
     r"the DOS edition (\d+) \+ (\d+ KiB) \+ (\d+)\)",
     ["readBlockFront", "readBlockSize", "readSlack", "dos_readBlockFront", "dos_readBlockSize", "readSlack"]),
    ("docs/design.md", r"Of the (\d+) bytes after the\s+bytes read the converter may read the first `pieceSlack`",
     ["readSlack"]),
    ("docs/design.md", r"(\w+) blocks of (\d+ KiB) \(`writeBlockSize`\)", ["largeBlockCount", "writeBlockSize"]),
    ("docs/design.md", r"writes its (\d+)-byte buffer at once", ["dos_fileBufferSize"]),
    ("docs/design.md", r"up to (\w+) helpers \(`CSharedWork`", ["maximumHelpers"]),
    ("docs/design.md", r"a room of (\d+) x (\d+ KiB)\s+divided by the parts, a byte before it and after it the "
     r"slack its records' copy reads,\s+`ScratchSlack` in `converter/wide_access.h`, then (\d+) guard bytes",
     ["scratch_bound // writeBlockSize", "writeBlockSize", "scratchGuard"]),
    ("docs/design.md", r"starts the disk's write-out a (MiB) at a time", ["writeOutStep"]),
    ("docs/design.md", r"every number of parts from 1 to (\d+)", ["mostRunParts"]),
    ("docs/design.md", r"(\w+) processors left to the reading and writing threads; below (\w+) none",
     ["processors_kept", "least_shared_processors"]),
    ("docs/design.md", r"the next (\d+) runs stay on", ["backOffQueries"]),
    ("docs/design.md", r"in (\w+) calls running that found", ["starvedCallsToBackOff"]),
    ("docs/design.md", r"over (\d+) reads\)", ["readWindow"]),
    ("docs/design.md", r"for up to (\d+ µs)", ["watchMicroseconds"]),
    ("docs/design.md", r"through a ([\d,]+)-byte buffer each time", ["fileBufferSize"]),
    ("docs/design.md", r"at most the (\w+) blocks queued", ["largeBlockCount - 1"]),
    ("docs/design.md", r"leaves at most (\d+ KiB) of the output", ["largeBlockCount * writeBlockSize"]),
    ("docs/design.md", r"read in blocks of\s+(\d+ MiB)", ["readBlockSize"]),
    ("docs/design.md", r"written in (\d+ KiB) blocks \((\w+) in turn", ["writeBlockSize", "largeBlockCount"]),
    ("docs/design.md", r"in a buffer of\s+([\d,]+) bytes", ["recordBufferSize"]),
    ("docs/design.md", r"under\s+(\d+ KiB) in all", ["scratch_bound"]),
    ("docs/design.md", r"never passes (\d+) x ([\d,]+) \+ (\d+) x (\d+) \+ (\d+)\s+bytes \(about (\d+) KB\)",
     ["2", "recordTextLimit", "26", "maximumFields", "11", "streamCapacityLimit // 1000"]),
    ("docs/design.md", r"a (\d+)-byte look at each\s+short field \((\d+) bytes where no field is wider\)",
     ["fieldLookWidth", "narrowFieldLookWidth"]),
    ("docs/design.md", r"(\d+)-byte newline looks", ["newlineLookWidth"]),
    ("docs/design.md", r"the record buffer's its stores' \((\d+) bytes\)", ["recordSlack"]),
    ("docs/design.md", r"the copy of a part's records that ends one byte before the block's end \((\d+) bytes past it\)",
     ["lineSpaceSlack"]),
    ("docs/design.md", r"the next (\d+) lines do too", ["linesBeforeNextRun"]),
    ("docs/dataflow.svg", r"reads the next (\d+ MiB) block into the", ["readBlockSize"]),
    ("docs/dataflow.svg", r">(\d+ KiB) front \+ (\d+ MiB) \+ (\d+) bytes<",
     ["readBlockFront", "readBlockSize", "readSlack"]),
    ("docs/dataflow.svg", r"into up to (\w+) slices, the", ["maximumHelpers + 1"]),
    ("docs/dataflow.svg", r">Up to (\w+) helper threads \(CSharedWork\)<", ["maximumHelpers"]),
    ("docs/dataflow.svg", r">slices 2 to (\d+), each into", ["maximumHelpers + 1"]),
    ("docs/dataflow.svg", r"in order, (\d+) bytes a step;", ["recordsCopyStep"]),
    ("docs/dataflow.svg", r">(\w+) (\d+ KiB) write blocks, filled in<", ["largeBlockCount", "writeBlockSize"]),
    ("docs/dataflow.svg", r">byte before it and (\d+) after it<", ["lineSpaceSlack"]),
    ("docs/page.md", r"the last (\d+), and no more than (\d+ MiB) of them", ["web_historySteps", "web_historyBytes"]),
    ("docs/page.md", r"(\w+) (\d+ MiB) chunks of output, (\w+) (\d+ MiB) slices of\s+the source",
     ["web_chunksInFlight", "chunkSize", "web_tarvelonSlicesAhead", "web_tarvelonReadAhead"]),
    ("docs/page.md", r"kept in memory until the end: at most\s+(\d+ MiB)", ["web_holdCap"]),
    ("docs/page.md", r"an end in its first (\d+ MiB) is refused", ["web_layoutHoldCap"]),
    ("docs/page.md", r"reads ahead \((\w+) (\d+ MiB) slices, moved",
     ["web_tarvelonSlicesAhead", "web_tarvelonReadAhead"]),
    ("docs/editions.md", r"output buffer is (\d+) bytes", ["dos_fileBufferSize"]),
    ("docs/editions.md", r"Input is read in (\d+ KiB) blocks", ["dos_readBlockSize"]),
    ("docs/editions.md", r"writing the (\d+ KiB) blocks behind", ["writeBlockSize"]),
    ("docs/tests.md", r"edges of the (\d+)- and ([\d,]+)-byte\s+buffers, of the (\d+ KiB) blocks",
     ["dos_fileBufferSize", "fileBufferSize", "writeBlockSize"]),
    ("docs/tests.md", r"for every number of parts from 1 to (\d+)", ["mostRunParts"]),
    ("bench/README.md", r"Up to (\w+) threads share the work", ["maximumHelpers + 3"]),
    ("bench/README.md", r"one reads the next (\d+ MiB) block of a regular source while the converter works on the\s+"
     r"one before; the converter cuts", ["readBlockSize"]),
    ("bench/README.md", r"each of up to (\w+) helpers \(", ["maximumHelpers"]),
    ("bench/README.md", r"straight into the output's (\d+ KiB) block", ["writeBlockSize"]),
    ("bench/README.md", r"watches for up to (\d+ µs) before it sleeps", ["watchMicroseconds"]),
    ("bench/README.md", r"over (\d+) reads, runs are not shared", ["readWindow"]),
    ("bench/README.md", r"Up to (\w+) threads share a run", ["maximumHelpers + 3"]),
    ("bench/README.md", r"destination's (\d+ KiB) blocks,\s+(\w+) of them in turn, with up to (\w+) helpers",
     ["writeBlockSize", "largeBlockCount", "maximumHelpers"]),
    ("bench/README.md", r"is cut at\s+line ends into (\w+) slices", ["maximumHelpers + 1"]),
]


def constant_definitions(root):
    """{name: expression} of the constexpr constants of the sources the documents describe; those
    of the DOS edition's settings as dos_name."""
    definitions = {}
    sources = ["platform/platform.h", "platform/overlap.h", "platform/textfile.cpp", "policy/policy.h",
               "platform/engine/write_behind.cpp", "converter/convert.cpp", "platform/browser/os_browser.cpp",
               "converter/record.h", "converter/tarvelon.h", "converter/stream.h", "converter/shared_run.h",
               "converter/wide_access.h", "converter/shared_run.cpp"]
    pattern = r"constexpr [\w:<>, ]+? (\w+) = ([^;{]+);"
    for path in sources:
        for name, expression in re.findall(pattern, read(root, path)):
            definitions.setdefault(name, expression)
    edition = read(root, "platform/edition.h")
    dos, other = edition.split("#if defined(TARVELON_EDITION_DOS)", 1)[1].split("#else", 1)
    for prefix, part in (("dos_", dos), ("", other.split("#endif", 1)[0])):
        for name, expression in re.findall(pattern, part):
            definitions[prefix + name] = expression
    # The page's scripts: const name = value; at the top of a file, as web_name.
    for name in sorted(os.listdir(f"{root}/web")):
        if name.endswith(".js"):
            for constant, expression in re.findall(r"^const (\w+) = ([^;]+);", read(root, f"web/{name}"), re.MULTILINE):
                definitions.setdefault("web_" + constant, expression)
    for name in list(definitions):
        if name.startswith("web_"):
            continue
        # A DOS constant the edition does not set is the same as the other edition's.
        if not name.startswith("dos_") and "dos_" + name not in definitions:
            definitions["dos_" + name] = definitions[name]
    return definitions


def evaluate(expression, values):
    """The value of a C++ integer expression over known constants; None when it is not one."""
    text = re.sub(r"static_cast<[^>]*>|\b\w+::", "", expression)
    text = re.sub(r"\b(\d+)(?:u|U|ull|ULL|ul|UL)\b", r"\1", text)
    text = re.sub(r"\b[A-Za-z_]\w*\b", lambda m: str(values.get(m.group(0), m.group(0))), text)
    if not re.fullmatch(r"[\d\s+\-*/%()<>]+", text) or re.search(r"(?<![<>])[<>](?![<>])", text):
        return None
    return eval(" ".join(text.split()).replace("/", "//"))  # only digits and operators reach here


def constants(root):
    definitions = constant_definitions(root)
    values = {}
    while True:
        known = len(values)
        for name, expression in definitions.items():
            if name not in values:
                value = evaluate(expression, values if not name.startswith("dos_") else
                                 {**values, **{k[4:]: v for k, v in values.items() if k.startswith("dos_")}})
                if value is not None:
                    values[name] = value
        if len(values) == known:
            break
    # Figures the documents derive from the constants, each in the words of its source:
    # the reading and writing threads keep processors MostParts leaves them (policy.cpp).
    most_parts = re.search(r"processors > (\d+) \? processors - (\d+) : 1", read(root, "policy/policy.cpp"))
    values["least_shared_processors"] = int(most_parts.group(1)) + 1
    values["processors_kept"] = int(most_parts.group(2))
    # The helpers' scratch buffers: parts - 1 of a room of (this) * writeBlockSize / parts each.
    room = re.search(r"scratchRoom = (\d+) \* writeBlockSize / shares.parts", read(root, "converter/shared_run.cpp"))
    values["scratch_bound"] = int(room.group(1)) * values["writeBlockSize"]
    # The buffers a run of the Linux program holds at most: the source's read block and the one
    # read ahead, the four write blocks, the record buffer and the scratch buffers, and a long
    # line's kept bytes.
    values["buffer_bytes"] = (2 * values["readBlockBytes"] + values["largeBlockCount"] * values["largeBlockStride"] +
                              values["recordBufferSize"] + values["recordSlack"] + values["scratch_bound"] +
                              values["streamCapacityLimit"] + values["pieceSlack"])
    return values


def figure_value(text):
    """10,765 -> 10765; five -> 5; 128 KiB -> 131072; 200 µs -> 200; MiB (a MiB) -> 1048576."""
    if text in UNITS:
        return UNITS[text]
    text = text.strip()
    match = re.fullmatch(r"([\d,]+|[a-z]+)(?: (\w+))?", text.lower() if text.isalpha() else text)
    if not match:
        return None
    number, unit = match.groups()
    value = NUMBER_WORDS.get(number.lower()) if number.isalpha() else int(number.replace(",", ""))
    if value is None:
        return None
    return value * UNITS.get(unit, 1) if unit else value


def figure_failures(root):
    values = constants(root)
    failures = []
    count = 0
    for document, sentence, expressions in FIGURES:
        text = read(root, document)
        pattern = sentence.replace(" ", r"\s+")
        match = re.search(pattern, text)
        if match is None:
            failures.append(f"{document}: no longer says /{sentence}/: update the figure's row in tests/docs_check.py")
            continue
        for group, expression in enumerate(expressions, start=1):
            count += 1
            stated = figure_value(match.group(group))
            floor = expression.startswith("at_least(")
            expected = eval(expression[len("at_least("):-1] if floor else expression, {}, values)
            agrees = stated is not None and (stated >= expected if floor else stated == expected)
            if not agrees:
                told = (f"needs at least {expected} ({expression[len('at_least('):-1]})" if floor
                        else f"gives {expected} ({expression})")
                failures.append(f"{document}:{line_of(text, match.start(group))}: says '{match.group(group)}' "
                                f"({stated}), the code {told}")
    return failures, count


def main():
    root = sys.argv[1]
    documents = NAMED_IN + sorted(f"docs/{name}" for name in os.listdir(f"{root}/docs") if name.endswith(".md"))
    statuses, status_count = status_failures(root)
    names, name_count = name_failures(root, documents)
    figures, figure_count = figure_failures(root)
    failures = statuses + names + figures
    for failure in failures:
        print(failure)
    if not failures:
        print(f"The documents agree with the code: {status_count} statuses, {name_count} names and paths, "
              f"{figure_count} figures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
