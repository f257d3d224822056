"""The statuses of a run and their messages, as converter/statuses.h, the one table of them, states
them: the Python tests and the benchmark take every status and message from here, so that a
message changed in the table changes what every test expects.

    STATUS["statusOverflow"] == 9          the value of each status the header names
    MESSAGE[STATUS["statusSuccess"]]       the message of each status of the table
    message(status)                        the same, of a value or a name; "Unexpected error" for
                                           a status without a message of its own
    DESTINATION_OPEN_MESSAGE               the destination's own message, whose status
                                           (statusDestinationOpen) is the layout's, 4: message(4)
                                           is the layout's

Run as a command, it prints the value and the message of each status named, one a line, with a
tab between them, for the shell tests: python3 tests/statuses.py statusOverflow
"""
import ast
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
HEADER = ROOT / "converter" / "statuses.h"

# A C string literal, or the version macro that the build defines (the usage text names it).
_PIECE = r'"(?:[^"\\\n]|\\.)*"|TARVELON_VERSION'


def _version():
    project = re.search(r"^project\(tarvelon VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(encoding="utf-8"),
                        re.MULTILINE)
    return project.group(1)


def _string(pieces):
    """The text of adjacent literals (and the version macro), as the compiler joins them."""
    return "".join(_version() if piece == "TARVELON_VERSION" else ast.literal_eval(piece)
                   for piece in re.findall(_PIECE, pieces))


def _read():
    text = HEADER.read_text(encoding="utf-8")
    status = {}
    for name, value in re.findall(r"^inline constexpr Int (status\w+) = (-?\d+|status\w+);", text, re.MULTILINE):
        status[name] = status[value] if value.startswith("status") else int(value)
    table = text[text.index("statusTexts[] = {"):]
    table = table[:table.index("\n};")]
    entries = re.findall(r"\{(status\w+),\s*((?:(?:%s)\s*)+)\}" % _PIECE, table)
    messages = {status[name]: _string(pieces) for name, pieces in entries}
    # The message of a status without one of its own, as StatusMessage gives it.
    fallback = _string(re.search(r"StatusMessage\(Int status\)\n\{.*?\n    return (%s);\n\}" % _PIECE, text, re.DOTALL).group(1))
    destination = _string(re.search(r"destinationOpenMessage = ((?:%s)\s*);" % _PIECE, text).group(1))
    if not messages or len(entries) != table.count("{status"):
        raise RuntimeError(f"{HEADER}: the status table could not be read")
    return status, messages, fallback, destination


STATUS, MESSAGE, _FALLBACK, DESTINATION_OPEN_MESSAGE = _read()


def message(status):
    """The message of a status (a value, or a name of the header), as the program reports it."""
    if isinstance(status, str):
        status = STATUS[status]
    return MESSAGE.get(status, _FALLBACK)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        print(f"{STATUS[name]}\t{message(name)}")
