// MS-DOS back end of the raw calls in os.h, through interrupt 21h, for a real-mode program whose
// code, data, heap and stack share one 64 KiB segment (platform/dos/dos.ld): every pointer is an
// offset in DS, which is also the program segment prefix (PSP).
#include "../backend.h"

#include <cstring>

extern "C" {
// Set by the start-up (start.S): the offset past the memory DOS gave the program, at most 64 KiB.
std::uint32_t dosMemoryTop;
// From the linker script: the end of the zeroed data, and the stack's size at the segment's top.
extern char __bss_end[];
extern char dosStackSize[];
}

namespace os
{
namespace
{
struct Registers
{
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
};

// Calls interrupt 21h; true when DOS reports success (carry clear). Every register DOS may
// change is an output, so that no value of an earlier call is taken for the next.
bool Dos(Registers& registers)
{
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(registers.ax), "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx),
                   "+S"(registers.si), "+D"(registers.di), "=@ccc"(failed)
                 :
                 : "memory");
    return !failed;
}

std::uint16_t Offset(const void* pointer)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

std::uint16_t HandleWord(Handle handle) { return static_cast<std::uint16_t>(handle); }

// The device information word of an open handle (function 4400h): bit 7 set for a device.
bool DeviceWord(Handle handle, std::uint16_t& word)
{
    Registers call;
    call.ax = 0x4400;
    call.bx = HandleWord(handle);
    if (!Dos(call))
        return false;
    word = call.dx;
    return true;
}

// Closes the DOS handle (function 3Eh), and nothing else.
bool CloseDosHandle(Handle handle)
{
    Registers call;
    call.ax = 0x3E00;
    call.bx = HandleWord(handle);
    return Dos(call);
}

// The PSP lies at offset 0 of the segment; the pointer is made opaque so that the compiler does
// not take reads through it for reads of address 0.
const unsigned char* Psp()
{
    const unsigned char* base;
    asm("xorl %0, %0" : "=r"(base));
    return base;
}

unsigned DosMajorVersion()
{
    static unsigned major = 0;
    if (major == 0)
    {
        Registers call;
        call.ax = 0x3000;
        Dos(call);
        major = call.ax & 0xFFu;
        if (major == 0)
            major = 1; // DOS 1 leaves AL 0
    }
    return major;
}

// The same-file guard compares names: for each handle this program opened, the fully qualified
// name of its file (function 60h, DOS 3 and later) or, where DOS cannot give one, the path as
// spelled, in upper case with / as \\. A name is kept as a 64-bit hash and its length: equal names
// give equal keys, and a collision of two different names could only make the guard refuse a
// destination, never let one through. Handles DOS numbers beyond the table are not identified.
constexpr std::size_t trackedHandles = 20;
struct NameKey
{
    std::uint64_t hash;
    std::uint16_t length; // 0: no name kept
};
NameKey handleNames[trackedHandles];

void RememberName(Handle handle, const char* path)
{
    if (handle < 0 || static_cast<std::size_t>(handle) >= trackedHandles)
        return;
    char qualified[128];
    Registers call;
    call.ax = 0x6000;
    call.si = Offset(path);
    call.di = Offset(qualified);
    const bool fromDos = DosMajorVersion() >= 3 && Dos(call) && qualified[0] != '\0';
    const char* name = fromDos ? qualified : path;
    // FNV-1a over the name's bytes.
    std::uint64_t hash = 0xcbf29ce484222325u;
    std::uint16_t length = 0;
    for (; name[length] != '\0' && length < 0xFFFF; ++length)
    {
        char c = name[length];
        if (!fromDos)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '/' ? '\\' : c;
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    handleNames[handle] = {hash, length};
}

void ForgetName(Handle handle)
{
    if (handle >= 0 && static_cast<std::size_t>(handle) < trackedHandles)
        handleNames[handle].length = 0;
}

Handle Opened(Handle handle, bool worked, const char* path)
{
    if (!worked)
        return invalidHandle;
    RememberName(handle, path);
    return handle;
}

// Creates a file with the attributes given, or empties an existing one (function 3Ch).
bool Create(const char* path, Handle& handle, std::uint16_t attributes = 0)
{
    Registers call;
    call.ax = 0x3C00;
    call.cx = attributes;
    call.dx = Offset(path);
    const bool worked = Dos(call);
    handle = call.ax;
    return worked;
}

// The file opened for writing, the path it was opened by (the destination: one at a time), and
// whether this program has just created it (then it is empty).
char writingPath[128];
Handle writingHandle = invalidHandle;
bool writingCreated = false;

// Opens an existing file (function 3Dh) in the compatibility sharing mode: no sharing bits of its
// own. missing tells whether it failed because the file does not exist.
Handle Open(const char* path, std::uint16_t mode, bool& missing)
{
    Registers call;
    call.ax = static_cast<std::uint16_t>(0x3D00 | mode);
    call.dx = Offset(path);
    const bool worked = Dos(call);
    missing = !worked && call.ax == 2;
    return Opened(call.ax, worked, path);
}

// The heap: the memory between the zeroed data and the stack, as contiguous blocks, each headed
// by its size with the lowest bit set while it is in use. First fit; free neighbours are joined
// as the blocks are walked. Blocks are taken alternately from the low and the high end of the
// free block they come from, so that a block keeps free room after it when the next one is
// taken: the converter grows the line buffer it takes just before the record buffer, and in
// place it needs no second copy (the segment has no room for one).
constexpr std::uint32_t inUse = 1;
constexpr std::uint32_t headerSize = 4;
constexpr std::uint32_t smallestBlock = 16;
char* heapStart = nullptr;
char* heapEnd = nullptr;
// Where the next block is taken from: the low end first, then the high end, in turn.
bool nextFromTop = false;

std::uint32_t& HeaderOf(char* block) { return *reinterpret_cast<std::uint32_t*>(block); }
std::uint32_t SizeOf(char* block) { return HeaderOf(block) & ~inUse; }

// The lowest bytes of the stack's room hold a known pattern; the exit checks that the stack did
// not grow into them (real mode has no guard page).
constexpr std::size_t stackGuardSize = 16;
constexpr unsigned char stackGuardByte = 0xA5;
unsigned char* stackGuard = nullptr;

void PrepareHeap()
{
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(__bss_end) + 3u) & ~std::uintptr_t{3};
    const std::uintptr_t stack = reinterpret_cast<std::uintptr_t>(dosStackSize);
    const std::uintptr_t end = dosMemoryTop > stack + stackGuardSize ? (dosMemoryTop - stack - stackGuardSize) & ~std::uintptr_t{3} : 0;
    if (end < start + smallestBlock)
        return;
    stackGuard = reinterpret_cast<unsigned char*>(end);
    std::memset(stackGuard, stackGuardByte, stackGuardSize);
    heapStart = reinterpret_cast<char*>(start);
    heapEnd = reinterpret_cast<char*>(end);
    HeaderOf(heapStart) = static_cast<std::uint32_t>(end - start);
}

// Joins the free blocks that follow a free block into it.
void JoinFollowing(char* block)
{
    for (char* next = block + SizeOf(block); next < heapEnd && (HeaderOf(next) & inUse) == 0; next = block + SizeOf(block))
        HeaderOf(block) += SizeOf(next);
}

// Gives the block the size wanted (a multiple of 4, header included) and frees what is left past
// it when that is worth a block.
void Split(char* block, std::uint32_t wanted)
{
    const std::uint32_t size = SizeOf(block);
    if (size - wanted >= smallestBlock)
    {
        HeaderOf(block + wanted) = size - wanted;
        HeaderOf(block) = wanted | inUse;
    }
    else
        HeaderOf(block) = size | inUse;
}

// The block size for size bytes of data; 0 when no block of the segment could hold them.
std::uint32_t BlockSizeFor(std::size_t size)
{
    if (size > 0xFFF0u)
        return 0;
    const std::uint32_t wanted = (static_cast<std::uint32_t>(size) + headerSize + 3u) & ~3u;
    return wanted < smallestBlock ? smallestBlock : wanted;
}

char* BlockOf(void* data) { return static_cast<char*>(data) - headerSize; }
} // namespace

Handle OpenForReading(const char* path)
{
    bool missing;
    return Open(path, 0, missing);
}

Handle OpenForWriting(const char* path)
{
    // The path is kept for Truncate, which re-creates the file by it. A path that does not fit is
    // longer than any DOS takes.
    const std::size_t length = std::strlen(path);
    if (length >= sizeof writingPath)
        return invalidHandle;
    bool missing;
    Handle opened = Open(path, 1, missing);
    // Created (function 3Ch) only when missing: 3Ch empties an existing file, before anyone has
    // checked that it is not one of the files being read.
    const bool created = opened == invalidHandle && missing;
    if (created)
    {
        const bool worked = Create(path, opened);
        opened = Opened(opened, worked, path);
    }
    if (opened != invalidHandle)
    {
        std::memcpy(writingPath, path, length + 1);
        writingHandle = opened;
        writingCreated = created;
    }
    return opened;
}

bool Truncate(Handle handle)
{
    if (handle != writingHandle)
        return false;
    if (writingCreated)
        return true;
    std::uint16_t device;
    if (!DeviceWord(handle, device))
        return false;
    if ((device & 0x80u) != 0)
        return true; // a device has nothing to empty
    // A write of no bytes at the start would cut the file on MS-DOS, but DOSBox's disk images
    // ignore it. Function 3Ch empties an existing file on every drive: the file is closed (so
    // that no handle holds its old clusters) and created again under the same name, which is
    // the file the same-file guard has just passed. DOS gives the lowest free handle, the one
    // just closed; should it give another, the file is moved to the old number (46h). The file
    // keeps its attributes (hidden, system, archive), which 3Ch would otherwise clear, or stop
    // at. A read-only file is left as it is: DOS refuses to open one for writing, but DOSBox's
    // disk images open it and 3Ch empties it.
    Registers attributes;
    attributes.ax = 0x4300;
    attributes.dx = Offset(writingPath);
    const bool haveAttributes = Dos(attributes);
    if (haveAttributes && (attributes.cx & 0x01u) != 0)
        return false;
    const std::uint16_t kept = haveAttributes ? static_cast<std::uint16_t>(attributes.cx & 0x26u) : 0;
    writingHandle = invalidHandle;
    if (!CloseDosHandle(handle))
        return false;
    Handle created;
    if (!Create(writingPath, created, kept))
        return false;
    if (created != handle)
    {
        Registers move;
        move.ax = 0x4600;
        move.bx = HandleWord(created);
        move.cx = HandleWord(handle);
        const bool moved = Dos(move);
        CloseDosHandle(created);
        if (!moved)
            return false;
    }
    writingHandle = handle;
    return true;
}

bool Identify(Handle handle, FileIdentity& identity)
{
    if (handle < 0 || static_cast<std::size_t>(handle) >= trackedHandles || handleNames[handle].length == 0)
        return false;
    std::uint16_t device;
    if (!DeviceWord(handle, device))
        return false;
    // Equal names, equal identity: the first open handle with the same name stands for the file.
    std::size_t first = 0;
    while (handleNames[first].length != handleNames[handle].length || handleNames[first].hash != handleNames[handle].hash)
        ++first;
    identity.volume = 0;
    identity.indexHigh = 0;
    identity.indexLow = first;
    identity.kind = (device & 0x80u) != 0 ? FileKind::other : FileKind::regular;
    return true;
}

// The standard handles were not opened by name, so Identify cannot tell who they are.
Handle StandardHandle(int which) { return which == 1 || which == 2 ? which : invalidHandle; }

long long Read(Handle handle, char* buffer, std::size_t size)
{
    Registers call;
    call.ax = 0x3F00;
    call.bx = HandleWord(handle);
    call.cx = static_cast<std::uint16_t>(size > 0xFFF0u ? 0xFFF0u : size);
    call.dx = Offset(buffer);
    return Dos(call) ? call.ax : readFailed;
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const std::uint16_t chunk = static_cast<std::uint16_t>(size > 0x8000u ? 0x8000u : size);
        Registers call;
        call.ax = 0x4000;
        call.bx = HandleWord(handle);
        call.cx = chunk;
        call.dx = Offset(data);
        // Fewer bytes written than asked means the disk is full: a failed write.
        if (!Dos(call) || call.ax != chunk)
            return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

bool Close(Handle handle)
{
    ForgetName(handle);
    if (handle == writingHandle)
        writingHandle = invalidHandle;
    return CloseDosHandle(handle);
}

void* Allocate(std::size_t size)
{
    const std::uint32_t wanted = BlockSizeFor(size);
    if (wanted == 0)
        return nullptr;
    for (char* block = heapStart; block != nullptr && block < heapEnd; block += SizeOf(block))
    {
        if ((HeaderOf(block) & inUse) != 0)
            continue;
        JoinFollowing(block);
        const std::uint32_t free = SizeOf(block);
        if (free < wanted)
            continue;
        const bool fromTop = nextFromTop;
        nextFromTop = !nextFromTop;
        if (fromTop && free - wanted >= smallestBlock)
        {
            // The high end: the low part stays free.
            HeaderOf(block) = free - wanted;
            block += free - wanted;
            HeaderOf(block) = wanted | inUse;
        }
        else
            Split(block, wanted);
        return block + headerSize;
    }
    return nullptr;
}

void* Reallocate(void* data, std::size_t size)
{
    if (data == nullptr)
        return Allocate(size);
    const std::uint32_t wanted = BlockSizeFor(size);
    if (wanted == 0)
        return nullptr;
    char* const block = BlockOf(data);
    const std::uint32_t had = SizeOf(block);
    // Grown in place when the blocks after it are free.
    HeaderOf(block) = had;
    JoinFollowing(block);
    if (SizeOf(block) >= wanted)
    {
        Split(block, wanted);
        return data;
    }
    Split(block, had);
    void* moved = Allocate(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, data, had - headerSize);
    Release(data);
    return moved;
}

void Release(void* data)
{
    if (data != nullptr)
        HeaderOf(BlockOf(data)) &= ~inUse;
}

void ConsoleWrite(char c)
{
    // Direct console output (06h): the byte goes to standard output, redirected with it. DL FFh
    // would ask for input instead, so that byte goes through the handle.
    if (static_cast<unsigned char>(c) == 0xFF)
    {
        StandardWrite(1, &c, 1);
        return;
    }
    Registers call;
    call.ax = 0x0600;
    call.dx = static_cast<unsigned char>(c);
    Dos(call);
}

void DirectConsoleWrite(char c) { ConsoleWrite(c); }

void StandardWrite(int which, const char* data, std::size_t size) { Write(which, data, size); }

void PrepareProcess(int& argc, char**& argv)
{
    PrepareHeap();
    // The command tail (PSP 80h: its length, then the text, ended by CR), split as the C run
    // time does: blanks (spaces, tabs) separate arguments, double quotes group blanks into one and
    // are removed. Nothing is expanded.
    static char tail[128];
    static char* vector[66];
    static char programName[] = "TARVELON";
    const unsigned char* const psp = Psp();
    std::size_t length = psp[0x80];
    if (length > 127)
        length = 127;
    std::memcpy(tail, psp + 0x81, length);
    tail[length] = '\0';
    if (char* end = static_cast<char*>(std::memchr(tail, '\r', length)))
        *end = '\0';
    int count = 0;
    vector[count++] = programName;
    char* read = tail;
    char* write = tail;
    for (;;)
    {
        while (*read == ' ' || *read == '\t')
            ++read;
        if (*read == '\0')
            break;
        vector[count++] = write;
        bool quoted = false;
        for (; *read != '\0'; ++read)
        {
            if (*read == '"')
                quoted = !quoted;
            else if (!quoted && (*read == ' ' || *read == '\t'))
                break;
            else
                *write++ = *read;
        }
        // The separator (or the end) becomes the argument's terminator; write never passes read.
        const bool more = *read != '\0';
        *write++ = '\0';
        if (!more)
            break;
        ++read;
    }
    vector[count] = nullptr;
    argc = count;
    argv = vector;
}

void ExitProcess(int status)
{
    for (std::size_t i = 0; stackGuard != nullptr && i < stackGuardSize; ++i)
        if (stackGuard[i] != stackGuardByte)
        {
            static const char message[] = "\r\nabnormal program termination: stack overflow\r\n";
            StandardWrite(2, message, sizeof message - 1);
            status = 3;
            break;
        }
    Registers call;
    call.ax = static_cast<std::uint16_t>(0x4C00 | (static_cast<unsigned>(status) & 0xFFu));
    Dos(call);
    __builtin_unreachable();
}
} // namespace os
