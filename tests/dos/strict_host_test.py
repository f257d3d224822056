#!/usr/bin/python3
"""The strict DOS host (strict_host.py) on small hand-made programs: each fault stops the run with
status 124 and a message naming it; a program that keeps to its memory and to the DOS functions
provided runs to its own status and output.

    strict_host_test.py   (with Debian's python3-unicorn, for /usr/bin/python3)
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import strict_host  # noqa: E402

EXIT_7 = bytes.fromhex("b8074c cd21")  # mov ax,4C07h; int 21h
# A block of 0x10 (PSP) + 1 (image) + 0x20 paragraphs: offset 310h from the PSP is just past it,
# inside the last 4 KiB page the host maps.
SMALL = 0x20
PAST_BLOCK = 0x310


def program(code, minimum=SMALL, maximum=SMALL, sp=0x1FE):
    """An MZ file whose image is code, entered at its first byte with the stack in the image's
    segment."""
    image = code
    size = 32 + len(image)
    header = bytearray(32)
    fields = [0x5A4D, size % 512, (size + 511) // 512, 0, 2, minimum, maximum, 0, sp, 0, 0, 0, 0x1C, 0]
    for i, value in enumerate(fields):
        header[2 * i:2 * i + 2] = value.to_bytes(2, "little")
    return bytes(header) + image


def word(value):
    return value.to_bytes(2, "little")


# name, program, expected status, text the message or the output must hold
ROWS = [
    ("ExitStatus", program(EXIT_7), 7, ""),
    ("WriteAndConsoleOutput",
     # mov ah,40h; mov bx,1; mov cx,2; mov dx,0118h (the text, at image offset 18h); int 21h;
     # mov ah,06h; mov dl,0Ah; int 21h; exit 7; "hi"
     program(bytes.fromhex("b440 bb0100 b90200 ba1801 cd21 b406 b20a cd21") + EXIT_7 + b"hi"), 7, "hi\n"),
    ("UpperHalvesOfRegistersAreNotZero",
     # shr eax,16; or ax,ax; jz (to the exit with AL 1); exit 7
     program(bytes.fromhex("66c1e810 09c0 7405") + EXIT_7 + bytes.fromhex("b0 01 b44c cd21")), 7, ""),
    ("OffsetPast64KiB", program(bytes.fromhex("67c605 00000100 01") + EXIT_7, maximum=0xFFFF),
     124, "a write outside the program's memory"),
    ("ReadOfInterruptTable", program(bytes.fromhex("31c0 8ec0 26a00000") + EXIT_7), 124, "a read outside"),
    ("WritePastBlockInItsPage", program(bytes.fromhex("c606") + word(PAST_BLOCK) + b"\x01" + EXIT_7), 124,
     "an access past the memory DOS gave the program"),
    ("ReadPastBlockInItsPage", program(bytes.fromhex("a0") + word(PAST_BLOCK) + EXIT_7), 124,
     "an access past the memory DOS gave the program"),
    ("LastByteOfBlock", program(bytes.fromhex("c606") + word(PAST_BLOCK - 1) + b"\x01" + EXIT_7), 7, ""),
    ("FarJumpElsewhere", program(bytes.fromhex("ea00000000")), 124, "an instruction fetch outside"),
    ("OtherInterrupt", program(bytes.fromhex("cd10") + EXIT_7), 124, "interrupt 10h"),
    ("OtherDosFunction", program(bytes.fromhex("b42a cd21") + EXIT_7), 124, "function 2Ah"),
    ("DivideError", program(bytes.fromhex("31c9 f7f1") + EXIT_7), 124, "divide error"),
    ("PortAccess", program(bytes.fromhex("e460") + EXIT_7), 124, "port read"),
    ("InvalidInstruction", program(bytes.fromhex("0f0b") + EXIT_7), 124, "invalid"),
    ("BufferPastSegmentEnd",
     # mov ah,40h; mov bx,1; mov cx,20h; mov dx,FFF0h; int 21h
     program(bytes.fromhex("b440 bb0100 b92000 baf0ff cd21") + EXIT_7, maximum=0xFFFF), 124, "past the end of its segment"),
    ("Halt", program(bytes.fromhex("f4")), 124, "HLT"),
    ("TooLittleMemory", program(EXIT_7, minimum=0x9000), 124, "not enough memory"),
    # Function 3Ch on an existing file empties it (the name in another case than the host's).
    ("CreateEmptiesExistingFile",
     # mov ah,3Ch; xor cx,cx; mov dx,0125h; int 21h; jc (exit 1); mov bx,ax; mov ah,40h; mov cx,2;
     # mov dx,012Bh; int 21h; mov ah,3Eh; int 21h; exit 7; exit 1; "A.TXT", 0; "hi"
     program(bytes.fromhex("b43c 31c9 ba2501 cd21 7215 89c3 b440 b90200 ba2b01 cd21 b43e cd21") + EXIT_7 +
             bytes.fromhex("b8014c cd21") + b"A.TXT\0hi"), 7, "", {"a.txt": b"old data, longer"}, {"a.txt": b"hi"}),
    # Function 60h: the name made whole, in upper case, with . and .. gone.
    ("Truename",
     # mov ah,60h; mov si,0123h; mov di,0200h; int 21h; jc (exit 1); mov ah,40h; mov bx,1;
     # mov cx,8; mov dx,0200h; int 21h; exit 7; exit 1; "x/../a.txt", 0
     program(bytes.fromhex("b460 be2301 bf0002 cd21 7212 b440 bb0100 b90800 ba0002 cd21") + EXIT_7 +
             bytes.fromhex("b8014c cd21") + b"x/../a.txt\0"), 7, "C:\\A.TXT"),
]


def run(image, before):
    """Runs image in a folder holding the files before; gives the status, both streams and the
    folder's files afterwards."""
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            open(os.devnull, "rb") as nothing:
        for name, data in before.items():
            with open(os.path.join(folder, name), "wb") as stream:
                stream.write(data)
        status = strict_host.Host(image, timeout=10).run([], folder, nothing.fileno(), out.fileno(), err.fileno())
        out.seek(0)
        err.seek(0)
        after = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as stream:
                after[name] = stream.read()
        return status, out.read().decode("latin-1"), err.read().decode("latin-1"), after


def main():
    failed = 0
    for name, image, status, text, *files in ROWS:
        before, expected = files if files else ({}, {})
        got, out, err, after = run(image, before)
        seen = err if status == strict_host.FAULT_STATUS else out
        good = got == status and text in seen and (status == strict_host.FAULT_STATUS or err == "") and after == expected
        if not good:
            failed += 1
        print("%s %s: status %d, output %r, error %r%s" % ("ok  " if good else "FAIL", name, got, out, err.strip(),
                                                          "" if after == expected else ", files %r" % after))
    print("%d of %d rows failed" % (failed, len(ROWS)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
