#!/usr/bin/python3
"""Runs a one-segment MS-DOS .EXE on an emulated processor that stops at every fault.

    strict_host.py [--paragraphs=N] [--stack=N] PROGRAM ARG...   (run in the folder that holds its files)

A stricter host than DOSBox for the MS-DOS programs: the processor is Unicorn's (Debian:
python3-unicorn, for /usr/bin/python3) in real mode, and nothing is mapped but the program
segment prefix and the one 64 KiB segment that follows from it (less when DOS gives the program
less memory). An access outside it (an offset past 0xFFFF, a pointer into another segment, the
interrupt table, the BIOS), an interrupt or a DOS function not provided below, an invalid
instruction, a port access or a run past the time limit stops the run: a message naming the
fault and the instruction on standard error and status 124. DOS leaves memory past the load image
and the upper halves of the 32-bit registers as it finds them; here they hold garbage, so a
program that counts on zeros shows it.

DOS, as far as the programs need it: interrupt 21h functions 06h (direct console output), 30h, 3Ch,
3Dh, 3Eh, 3Fh, 40h (a write of no bytes cuts the file), 42h, 4300h (attributes), 4400h, 4Ch and 60h
(truename). Drive C: is the current folder, and its root the current directory. Names are DOS names,
matched without regard to case against the folder's files that have 8.3 names; a file created gets
the spelling the program gave (upper-cased when it is not an 8.3 name). NUL is the null device.
Handles 0, 1 and 2 are this process's standard input, output and error. Drive A: is a full disk, as
in tests/dosbox-run: a file can be created there, and every write of one byte or more to it takes
none (a count of 0 with the carry clear, as DOS answers on a full disk): A:\\FULL.CSV.

The arguments become the command tail as tests/dosbox-run makes it (an argument that is empty or
holds blanks in double quotes); an argument with a double quote, CR or LF, or a tail past 126
characters, is refused (status 125). The block DOS gives the program is as large as the header's
maximum allocation asks, or --paragraphs=N paragraphs of free memory (with fewer than the
header's minimum needs, the program is not started: status 124). TARVELON_STRICT_TIMEOUT: the
seconds a run may take (default 120).
--stack=N: the program reserves N bytes of stack at the top of its memory (dosStackSize in
platform/dos/dos.ld). The memory starts as garbage bytes that the program never writes there
unless it uses it, so after the run the lowest byte below the top that is not garbage tells the
deepest the stack went; a run whose stack came within STACK_MARGIN bytes of the reserve is a fault.
TARVELON_STRICT_STACK_LOG: a file to which each run appends that depth, in bytes.

As a module: Host(program bytes).run(args, folder, stdin, stdout, stderr) gives the status.
"""
import errno
import os
import shutil
import stat
import sys
import tempfile
import time

from unicorn import (UC_ARCH_X86, UC_HOOK_INSN, UC_HOOK_INSN_INVALID, UC_HOOK_INTR, UC_HOOK_MEM_FETCH,
                     UC_HOOK_MEM_READ_AFTER, UC_HOOK_MEM_UNMAPPED, UC_HOOK_MEM_WRITE, UC_MEM_FETCH_UNMAPPED,
                     UC_MEM_WRITE_UNMAPPED, UC_MODE_16, Uc, UcError)
from unicorn.x86_const import (UC_X86_INS_IN, UC_X86_INS_OUT, UC_X86_REG_AX, UC_X86_REG_BP, UC_X86_REG_BX,
                               UC_X86_REG_CS, UC_X86_REG_CX, UC_X86_REG_DI, UC_X86_REG_DS, UC_X86_REG_DX,
                               UC_X86_REG_EAX, UC_X86_REG_EBP, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDI,
                               UC_X86_REG_EDX, UC_X86_REG_EFLAGS, UC_X86_REG_EIP, UC_X86_REG_ES, UC_X86_REG_ESI,
                               UC_X86_REG_ESP, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_IP, UC_X86_REG_SI,
                               UC_X86_REG_SP, UC_X86_REG_SS)

FAULT_STATUS = 124
# How close to its reserve a run's stack may come: a margin for the inputs no table holds.
STACK_MARGIN = 256
REFUSED_STATUS = 125
# Where the program segment prefix lies: the bottom of a 4 KiB page, so that the mapping begins
# exactly with it.
PSP_SEGMENT = 0x1000
# Free conventional memory from the PSP up to 640 KiB, in paragraphs.
FREE_PARAGRAPHS = 0xA000 - PSP_SEGMENT
PAGE = 0x1000
SEGMENT_BYTES = 0x10000
# What memory that nobody wrote holds, and the upper halves of the registers at the start.
GARBAGE_BYTE = 0xCC
GARBAGE_HIGH = 0xDEAD0000
CARRY = 0x0001
DEVICES = {b"CON", b"AUX", b"PRN", b"NUL", b"CLOCK$", b"COM1", b"COM2", b"COM3", b"COM4", b"LPT1", b"LPT2", b"LPT3"}
# Characters DOS does not take in a name.
NOT_IN_NAMES = set(b'"*+,/:;<=>?[\\]| ') | set(range(0x20))
HANDLES = 20  # the job file table of a DOS process
FIRST_FILE_HANDLE = 5  # 3 and 4 are AUX and PRN on DOS; here they are not open
# DOS error codes
FILE_NOT_FOUND, PATH_NOT_FOUND, TOO_MANY_FILES, ACCESS_DENIED, INVALID_HANDLE = 2, 3, 4, 5, 6
INVALID_FUNCTION, INVALID_ACCESS, INVALID_DRIVE, WRITE_FAULT, READ_FAULT = 1, 0x0C, 0x0F, 0x1D, 0x1E


class Fault(Exception):
    """The run broke a rule of this host."""


class Refused(Exception):
    """The arguments cannot reach a DOS program."""


class DosError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def command_tail(args):
    """The command tail (as bytes, without its length and CR) that tests/dosbox-run gives."""
    words = []
    for arg in args:
        if any(c in arg for c in '"\r\n'):
            raise Refused("an argument with a double quote, CR or LF cannot reach a DOS program: %r" % arg)
        words.append('"%s"' % arg if arg == "" or " " in arg or "\t" in arg else arg)
    tail = "".join(" " + word for word in words).encode("utf-8", "surrogateescape")
    if len(tail) > 126:
        raise Refused("the command tail is longer than the 126 characters DOS allows")
    return tail


def short_form(name):
    """The 8.3 name DOS makes of one path component (bytes), upper case; None if DOS takes no such
    name."""
    stem, dot, extension = name.partition(b".")
    if not stem or b"." in extension or any(c in NOT_IN_NAMES for c in name.replace(b".", b"")):
        return None
    return (stem[:8] + (b"." + extension[:3] if dot and extension else b"")).upper()


def is_short(name):
    """Whether a host file name is an 8.3 name as it stands (any case)."""
    form = short_form(name)
    stem, _, extension = name.partition(b".")
    return form is not None and len(stem) <= 8 and len(extension) <= 3 and not name.endswith(b".")


class Executable:
    """The parts of an MZ file the loader needs."""

    def __init__(self, data):
        if len(data) < 0x1C or data[:2] not in (b"MZ", b"ZM"):
            raise Fault("not an MZ executable")
        word = lambda offset: int.from_bytes(data[offset:offset + 2], "little")
        last, pages, relocations, header = word(2), word(4), word(6), word(8)
        self.minimum, self.maximum = word(0x0A), word(0x0C)
        self.ss, self.sp, self.ip, self.cs = word(0x0E), word(0x10), word(0x14), word(0x16)
        table = word(0x18)
        size = pages * 512 - (512 - last if last else 0)
        start = header * 16
        if pages == 0 or size > len(data) or start > size:
            raise Fault("the MZ header's sizes do not fit the file")
        self.image = bytearray(data[start:size])
        self.relocations = []
        for i in range(relocations):
            at = table + 4 * i
            if at + 4 > len(data):
                raise Fault("the relocation table lies past the file's end")
            self.relocations.append(word(at) + 16 * word(at + 2))
        self.paragraphs = (len(self.image) + 15) // 16


class OpenFile:
    def __init__(self, fd, readable, writable, kind, drive=2, full=False, owned=True):
        self.fd, self.readable, self.writable = fd, readable, writable
        self.kind = kind  # "file", "null" or "stream" (a standard handle)
        self.drive, self.full, self.owned = drive, full, owned
        self.written = False


class Host:
    def __init__(self, program, paragraphs=FREE_PARAGRAPHS, timeout=None, stack_reserve=None):
        self.executable = Executable(program)
        self.free = paragraphs
        self.stack_reserve = stack_reserve
        self.stack_depth = None
        self.timeout = float(os.environ.get("TARVELON_STRICT_TIMEOUT", "120")) if timeout is None else timeout

    # The run
    def run(self, args, folder, stdin=0, stdout=1, stderr=2):
        """Runs the program with args in folder; gives its return code, or FAULT_STATUS after a
        message on stderr when the run broke a rule, or REFUSED_STATUS when args cannot be given."""
        self.root = os.path.abspath(folder)
        self.full_drive = None
        self.status = None
        self.fault = None
        self.stack_depth = None
        self.stderr = stderr
        self.handles = [None] * HANDLES
        for handle, (fd, readable) in enumerate(((stdin, True), (stdout, False), (stderr, False))):
            self.handles[handle] = OpenFile(fd, readable, not readable, "stream", owned=False)
        try:
            tail = command_tail(args)
            self.start(tail)
        except Refused as refusal:
            os.write(stderr, b"strict-host: %s\n" % str(refusal).encode("utf-8", "surrogateescape"))
            return REFUSED_STATUS
        except Fault as fault:
            self.fault = str(fault)
        except Exception as error:  # a fault of the host itself, never to be taken for a status
            self.fault = "the host failed: %r" % error
        finally:
            for entry in self.handles:
                if entry is not None and entry.owned:
                    os.close(entry.fd)
            if self.full_drive:
                shutil.rmtree(self.full_drive, ignore_errors=True)
        if self.fault is None and self.status is None:
            self.fault = "the program stopped without ending through function 4Ch"
        if self.fault is None and self.stack_reserve:
            self.measure_stack()
        if self.fault is not None:
            os.write(stderr, b"strict-host: %s\n" % self.fault.encode("utf-8", "surrogateescape"))
            return FAULT_STATUS
        return self.status

    def start(self, tail):
        exe = self.executable
        needed = 0x10 + exe.paragraphs + exe.minimum
        if needed > self.free:
            raise Fault("not enough memory to load the program: it needs %d paragraphs, %d are free" % (needed, self.free))
        block = min(self.free, 0x10 + exe.paragraphs + max(exe.maximum, exe.minimum))
        # The program's memory: the PSP and what follows it, at most one segment.
        self.low = PSP_SEGMENT * 16
        self.high = self.low + min(block * 16, SEGMENT_BYTES)
        if 0x100 + len(exe.image) > self.high - self.low:
            raise Fault("the load image does not fit the memory of one segment")
        uc = self.uc = Uc(UC_ARCH_X86, UC_MODE_16)
        mapped_high = (self.high + PAGE - 1) // PAGE * PAGE
        uc.mem_map(self.low, mapped_high - self.low)
        uc.mem_write(self.low, bytes([GARBAGE_BYTE]) * (mapped_high - self.low))
        if mapped_high != self.high:
            # The rest of the last page is not the program's. (A read is seen after it is made:
            # Unicorn 2.0's hook before a read sends a far return in real mode astray.)
            uc.hook_add(UC_HOOK_MEM_READ_AFTER | UC_HOOK_MEM_WRITE | UC_HOOK_MEM_FETCH, self.on_slack, None, self.high,
                        mapped_high - 1)
        load = PSP_SEGMENT + 0x10
        image = bytearray(exe.image)
        for at in exe.relocations:
            if at + 2 > len(image):
                raise Fault("a relocation lies past the load image")
            image[at:at + 2] = ((int.from_bytes(image[at:at + 2], "little") + load) & 0xFFFF).to_bytes(2, "little")
        uc.mem_write(self.low + 0x100, bytes(image))
        psp = bytearray(0x100)
        psp[0:2] = b"\xCD\x20"
        psp[2:4] = (PSP_SEGMENT + (self.high - self.low) // 16).to_bytes(2, "little")
        psp[0x2C:0x2E] = (0).to_bytes(2, "little")  # no environment
        psp[0x50:0x53] = b"\xCD\x21\xCB"
        psp[0x5C:0x80] = b"\x00" + b" " * 11 + b"\x00" * 4 + b"\x00" + b" " * 11 + b"\x00" * 8
        psp[0x80] = len(tail)
        psp[0x81:0x81 + len(tail)] = tail
        psp[0x81 + len(tail)] = 0x0D
        uc.mem_write(self.low, bytes(psp))
        for register in (UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                         UC_X86_REG_EDI, UC_X86_REG_EBP):
            uc.reg_write(register, GARBAGE_HIGH)
        for register in (UC_X86_REG_DS, UC_X86_REG_ES):
            uc.reg_write(register, PSP_SEGMENT)
        for register in (UC_X86_REG_FS, UC_X86_REG_GS):
            uc.reg_write(register, 0)
        uc.reg_write(UC_X86_REG_SS, (load + exe.ss) & 0xFFFF)
        uc.reg_write(UC_X86_REG_ESP, GARBAGE_HIGH | exe.sp)
        uc.reg_write(UC_X86_REG_CS, (load + exe.cs) & 0xFFFF)
        uc.hook_add(UC_HOOK_INTR, self.on_interrupt)
        uc.hook_add(UC_HOOK_MEM_UNMAPPED, self.on_unmapped)
        uc.hook_add(UC_HOOK_INSN_INVALID, self.on_invalid)
        uc.hook_add(UC_HOOK_INSN, self.on_port_in, None, 1, 0, UC_X86_INS_IN)
        uc.hook_add(UC_HOOK_INSN, self.on_port_out, None, 1, 0, UC_X86_INS_OUT)
        entry = ((load + exe.cs) & 0xFFFF) * 16 + exe.ip
        started = time.monotonic()
        try:
            # The end address is never reached: the run ends through function 4Ch or a fault.
            uc.emu_start(entry, 0xFFFFFFFF, timeout=int(self.timeout * 1000000))
        except UcError as error:
            if self.fault is None:
                self.fault = "%s at %s" % (error, self.where())
        if self.fault is None and self.status is None:
            if time.monotonic() - started >= self.timeout:
                self.fault = "the run did not end within %g s (at %s)" % (self.timeout, self.where())
            else:
                self.fault = "the processor stopped (HLT) at %s" % self.where()

    def measure_stack(self):
        """The deepest the stack went: from the top of the program's memory down to the lowest
        byte of the reserve that is no longer the garbage it was loaded with."""
        reserve = self.stack_reserve
        below = self.uc.mem_read(self.high - reserve, reserve)
        untouched = 0
        while untouched < reserve and below[untouched] == GARBAGE_BYTE:
            untouched += 1
        self.stack_depth = reserve - untouched
        log = os.environ.get("TARVELON_STRICT_STACK_LOG")
        if log:
            with open(log, "a") as stream:
                stream.write("%d\n" % self.stack_depth)
        if self.stack_depth > reserve - STACK_MARGIN:
            self.fault = "the stack went %d bytes deep, within %d bytes of the %d reserved" % (
                self.stack_depth, STACK_MARGIN, reserve)

    # Faults
    def where(self):
        """The instruction, as the emulator tells it (from some hooks it gives the linear address
        in EIP, and the instruction that began the block it runs)."""
        cs, ip = self.uc.reg_read(UC_X86_REG_CS), self.uc.reg_read(UC_X86_REG_EIP)
        linear = ip if ip > 0xFFFF else cs * 16 + ip
        text = "%04X:%04X" % (cs, ip) if ip <= 0xFFFF else "linear %05X" % ip
        if self.low <= linear < self.high:
            text += " (offset %04X from the PSP, as in the link map)" % (linear - self.low)
        return text

    def stop(self, fault):
        if self.fault is None:
            self.fault = fault
        self.uc.emu_stop()

    def describe(self, address, size):
        if self.low <= address < self.low + 0x20000:
            return "linear %05X (%d bytes, offset %X from the PSP)" % (address, size, address - self.low)
        return "linear %05X (%d bytes)" % (address, size)

    def on_unmapped(self, uc, access, address, size, value, data):
        kind = "an instruction fetch" if access == UC_MEM_FETCH_UNMAPPED else \
            "a write" if access == UC_MEM_WRITE_UNMAPPED else "a read"
        self.fault = "%s outside the program's memory: %s at %s" % (kind, self.describe(address, size), self.where())
        return False

    def on_slack(self, uc, access, address, size, value, data):
        self.stop("an access past the memory DOS gave the program: %s at %s" % (self.describe(address, size), self.where()))

    def on_invalid(self, uc, data):
        self.fault = "an invalid instruction at %s" % self.where()
        return False

    def on_port_in(self, uc, port, size, data):
        self.stop("a port read (IN from %04Xh) at %s" % (port, self.where()))
        return 0

    def on_port_out(self, uc, port, size, value, data):
        self.stop("a port write (OUT to %04Xh) at %s" % (port, self.where()))

    def on_interrupt(self, uc, number, data):
        if number != 0x21:
            names = {0: "divide error", 1: "debug trap", 3: "breakpoint", 4: "overflow", 5: "bound range",
                     6: "invalid opcode", 13: "general protection fault"}
            self.stop("interrupt %02Xh%s, which this host does not provide, at %s"
                      % (number, " (%s)" % names[number] if number in names else "", self.where()))
            return
        try:
            self.dos()
        except Fault as fault:
            self.stop(str(fault))

    # Memory of the program
    def linear(self, segment, offset, size):
        """The linear address of size bytes at segment:offset, all in the program's memory."""
        if offset + size > 0x10000:
            raise Fault("a buffer of %d bytes at %04X:%04X runs past the end of its segment" % (size, segment, offset))
        address = segment * 16 + offset
        if address < self.low or address + size > self.high:
            raise Fault("a buffer outside the program's memory: %s, given to DOS" % self.describe(address, size))
        return address

    def string(self, segment, offset):
        """The NUL-ended string at segment:offset (without the NUL)."""
        address = self.linear(segment, offset, 1)
        end = min(self.high, segment * 16 + 0x10000)
        data = bytes(self.uc.mem_read(address, end - address))
        stop = data.find(b"\0")
        if stop < 0:
            raise Fault("a name given to DOS at %04X:%04X has no NUL before the end of memory" % (segment, offset))
        return data[:stop]

    # DOS
    def dos(self):
        uc = self.uc
        ax = uc.reg_read(UC_X86_REG_AX)
        function = ax >> 8
        handler = {0x06: self.console_output, 0x30: self.version, 0x3C: self.create, 0x3D: self.open,
                   0x3E: self.close, 0x3F: self.read, 0x40: self.write, 0x42: self.seek, 0x43: self.attributes, 0x44: self.ioctl,
                   0x4C: self.exit, 0x60: self.truename}.get(function)
        if handler is None:
            raise Fault("interrupt 21h function %02Xh (AX %04X), which this host does not provide, at %s"
                        % (function, ax, self.where()))
        flags = uc.reg_read(UC_X86_REG_EFLAGS)
        try:
            handler(ax & 0xFF)
            uc.reg_write(UC_X86_REG_EFLAGS, flags & ~CARRY)
        except DosError as error:
            uc.reg_write(UC_X86_REG_AX, error.code)
            uc.reg_write(UC_X86_REG_EFLAGS, flags | CARRY)

    def registers(self, *names):
        return [self.uc.reg_read(name) for name in names]

    def console_output(self, al):
        dl = self.uc.reg_read(UC_X86_REG_DX) & 0xFF
        if dl == 0xFF:
            raise Fault("function 06h with DL FFh (console input), which this host does not provide, at %s" % self.where())
        # The byte goes to standard output, wherever that is redirected.
        entry = self.handles[1]
        if entry is not None:
            self.put(entry, bytes([dl]))
        self.uc.reg_write(UC_X86_REG_AX, 0x0600 | dl)

    def version(self, al):
        self.uc.reg_write(UC_X86_REG_AX, 0x0005)  # DOS 5.0
        self.uc.reg_write(UC_X86_REG_BX, 0xFF00)
        self.uc.reg_write(UC_X86_REG_CX, 0)

    def exit(self, al):
        self.status = al
        self.uc.emu_stop()

    def entry_of(self, bx):
        if bx >= HANDLES or self.handles[bx] is None:
            raise DosError(INVALID_HANDLE)
        return self.handles[bx]

    def new_handle(self, entry):
        for handle in range(FIRST_FILE_HANDLE, HANDLES):
            if self.handles[handle] is None:
                self.handles[handle] = entry
                return handle
        if entry.owned:
            os.close(entry.fd)
        raise DosError(TOO_MANY_FILES)

    def resolve(self, name):
        """(drive letter, the 8.3 components in upper case, a device name or None) of a DOS path."""
        drive = b"C"
        if len(name) >= 2 and name[1:2] == b":":
            drive, name = name[:1].upper(), name[2:]
            if drive not in (b"A", b"C"):
                raise DosError(INVALID_DRIVE)
        parts = name.replace(b"/", b"\\").split(b"\\")
        if parts and parts[0] == b"":
            parts = parts[1:]
        if not parts or parts[-1] == b"":
            raise DosError(PATH_NOT_FOUND)
        components = []
        for i, part in enumerate(parts):
            if part == b".":
                continue
            if part == b"..":
                if not components:
                    raise DosError(PATH_NOT_FOUND)
                components.pop()
                continue
            form = short_form(part)
            if form is None:
                raise DosError(FILE_NOT_FOUND if i == len(parts) - 1 else PATH_NOT_FOUND)
            components.append(form)
        if not components:
            raise DosError(PATH_NOT_FOUND)
        device = components[-1].partition(b".")[0]
        return drive, components, device if device in DEVICES else None

    def drive_folder(self, drive):
        if drive == b"C":
            return self.root
        if self.full_drive is None:
            self.full_drive = tempfile.mkdtemp(prefix="strict-host-a-", dir=os.environ.get("TARVELON_TEST_TMP"))
        return self.full_drive

    def find(self, folder, form):
        """The host name in folder whose 8.3 name is form, or None."""
        try:
            names = os.listdir(os.fsencode(folder))
        except OSError:
            return None
        matches = [name for name in names if is_short(name) and name.upper() == form]
        if len(matches) > 1:
            raise Fault("the folder %s holds %s, which DOS cannot tell apart"
                        % (folder, " and ".join(os.fsdecode(match) for match in sorted(matches))))
        return matches[0] if matches else None

    def host_path(self, name, creating=False, spelled=None):
        """(host path, drive, device) of a DOS path; the last component may be missing when creating,
        then named as spelled when that is an 8.3 name."""
        drive, components, device = self.resolve(name)
        if device is not None:
            if device != b"NUL":
                raise Fault("the device %s, which this host does not provide, was opened" % device.decode())
            return None, drive, device
        folder = os.fsencode(self.drive_folder(drive))
        for form in components[:-1]:
            found = self.find(folder, form)
            if found is None or not os.path.isdir(os.path.join(folder, found)):
                raise DosError(PATH_NOT_FOUND)
            folder = os.path.join(folder, found)
        found = self.find(folder, components[-1])
        if found is None:
            if not creating:
                raise DosError(FILE_NOT_FOUND)
            last = name.replace(b"/", b"\\").split(b"\\")[-1]
            if len(last) >= 2 and last[1:2] == b":":
                last = last[2:]
            found = last if is_short(last) else components[-1]
        return os.path.join(folder, found), drive, device

    def open_entry(self, name, mode, create):
        path, drive, device = self.host_path(name, creating=create)
        readable, writable = mode in (0, 2), mode in (1, 2)
        if device is not None:
            return OpenFile(os.open(os.devnull, os.O_RDWR), readable, writable, "null", drive)
        if os.path.isdir(path):
            raise DosError(ACCESS_DENIED)
        flags = {0: os.O_RDONLY, 1: os.O_WRONLY, 2: os.O_RDWR}[mode]
        if create:
            flags |= os.O_CREAT | os.O_TRUNC
        try:
            fd = os.open(path, flags | os.O_NOFOLLOW, 0o666)
        except OSError as error:
            if error.errno == errno.ENOENT:
                raise DosError(PATH_NOT_FOUND if create else FILE_NOT_FOUND)
            raise DosError(ACCESS_DENIED)
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            raise Fault("%s is not a regular file, which DOS has no notion of" % os.fsdecode(path))
        return OpenFile(fd, readable, writable, "file", 0 if drive == b"A" else 2, full=drive == b"A")

    def create(self, al):
        cx, ds, dx = self.registers(UC_X86_REG_CX, UC_X86_REG_DS, UC_X86_REG_DX)
        if cx & 0x18:
            raise DosError(ACCESS_DENIED)  # a volume label or a folder
        entry = self.open_entry(self.string(ds, dx), 2, True)
        self.uc.reg_write(UC_X86_REG_AX, self.new_handle(entry))

    def open(self, al):
        ds, dx = self.registers(UC_X86_REG_DS, UC_X86_REG_DX)
        if al & 0x07 > 2 or (al >> 4) & 0x07 > 4 or al & 0x08:
            raise DosError(INVALID_ACCESS)
        entry = self.open_entry(self.string(ds, dx), al & 0x07, False)
        self.uc.reg_write(UC_X86_REG_AX, self.new_handle(entry))

    def close(self, al):
        bx = self.uc.reg_read(UC_X86_REG_BX)
        entry = self.entry_of(bx)
        self.handles[bx] = None
        if entry.owned and entry not in self.handles:
            os.close(entry.fd)

    def read(self, al):
        bx, cx, ds, dx = self.registers(UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DS, UC_X86_REG_DX)
        entry = self.entry_of(bx)
        address = self.linear(ds, dx, cx)
        if not entry.readable:
            raise DosError(ACCESS_DENIED)
        data = b""
        try:
            while len(data) < cx:
                piece = os.read(entry.fd, cx - len(data))
                data += piece
                if not piece or entry.kind != "file":
                    break
        except OSError:
            raise DosError(READ_FAULT)
        self.uc.mem_write(address, data)
        self.uc.reg_write(UC_X86_REG_AX, len(data))

    def put(self, entry, data):
        """Writes data; gives the count the disk took."""
        done = 0
        try:
            while done < len(data):
                done += os.write(entry.fd, data[done:])
        except OSError as error:
            if error.errno not in (errno.ENOSPC, errno.EFBIG, errno.EDQUOT):
                raise DosError(WRITE_FAULT)
        return done

    def write(self, al):
        bx, cx, ds, dx = self.registers(UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DS, UC_X86_REG_DX)
        entry = self.entry_of(bx)
        address = self.linear(ds, dx, cx)
        if not entry.writable:
            raise DosError(ACCESS_DENIED)
        entry.written = True
        if cx == 0:
            # No bytes: the file ends at the current position.
            if entry.kind == "file":
                os.ftruncate(entry.fd, os.lseek(entry.fd, 0, os.SEEK_CUR))
            self.uc.reg_write(UC_X86_REG_AX, 0)
            return
        if entry.full:
            self.uc.reg_write(UC_X86_REG_AX, 0)  # the full disk takes nothing
            return
        self.uc.reg_write(UC_X86_REG_AX, self.put(entry, bytes(self.uc.mem_read(address, cx))))

    def seek(self, al):
        bx, cx, dx = self.registers(UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX)
        entry = self.entry_of(bx)
        if al > 2:
            raise DosError(INVALID_FUNCTION)
        offset = cx << 16 | dx
        if al != 0 and offset >= 0x80000000:
            offset -= 0x100000000
        position = 0
        if entry.kind == "file":
            try:
                position = os.lseek(entry.fd, offset, (os.SEEK_SET, os.SEEK_CUR, os.SEEK_END)[al])
            except OSError:
                raise DosError(INVALID_FUNCTION)
        self.uc.reg_write(UC_X86_REG_DX, position >> 16 & 0xFFFF)
        self.uc.reg_write(UC_X86_REG_AX, position & 0xFFFF)

    def attributes(self, al):
        if al != 0:
            raise Fault("interrupt 21h function 43%02Xh, which this host does not provide, at %s" % (al, self.where()))
        ds, dx = self.registers(UC_X86_REG_DS, UC_X86_REG_DX)
        path, drive, device = self.host_path(self.string(ds, dx))
        if device is not None:
            raise DosError(FILE_NOT_FOUND)
        if os.path.isdir(path):
            attributes = 0x10
        else:
            # Archive, and read-only where the host would refuse a write.
            attributes = 0x20 | (0 if os.access(path, os.W_OK) else 0x01)
        self.uc.reg_write(UC_X86_REG_CX, attributes)
        self.uc.reg_write(UC_X86_REG_AX, attributes)

    def ioctl(self, al):
        if al != 0:
            raise Fault("interrupt 21h function 44%02Xh, which this host does not provide, at %s" % (al, self.where()))
        entry = self.entry_of(self.uc.reg_read(UC_X86_REG_BX))
        if entry.kind == "stream" and stat.S_ISREG(os.fstat(entry.fd).st_mode):
            info = 0x02  # a file on C:
        elif entry.kind == "file":
            info = entry.drive | (0 if entry.written else 0x40)
        elif entry.kind == "null":
            info = 0x84
        else:
            info = 0x80 | 0x03  # the console: a device, standard input and output
        self.uc.reg_write(UC_X86_REG_DX, info)
        self.uc.reg_write(UC_X86_REG_AX, info)

    def truename(self, al):
        ds, si, es, di = self.registers(UC_X86_REG_DS, UC_X86_REG_SI, UC_X86_REG_ES, UC_X86_REG_DI)
        address = self.linear(es, di, 128)
        drive, components, device = self.resolve(self.string(ds, si))
        if device is not None:
            name = drive + b":/" + components[-1].partition(b".")[0]
        else:
            name = drive + b":\\" + b"\\".join(components)
        if len(name) >= 128:
            raise DosError(PATH_NOT_FOUND)
        self.uc.mem_write(address, name + b"\0")


def main(argv):
    paragraphs = FREE_PARAGRAPHS
    args = argv[1:]
    stack_reserve = None
    while args and args[0].startswith(("--paragraphs=", "--stack=")):
        option, _, value = args.pop(0).partition("=")
        if option == "--paragraphs":
            paragraphs = int(value, 0)
        else:
            stack_reserve = int(value, 0)
    if not args:
        print(__doc__, file=sys.stderr)
        return REFUSED_STATUS
    try:
        with open(args[0], "rb") as stream:
            host = Host(stream.read(), paragraphs, stack_reserve=stack_reserve)
    except (OSError, Fault) as fault:
        print("strict-host: %s" % fault, file=sys.stderr)
        return FAULT_STATUS
    return host.run(args[1:], os.getcwd())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
