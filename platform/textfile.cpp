// CStdioFile: text-mode reading and writing over the raw calls of os.h, the same for every OS.
#include "guard.h"
#include "overlap.h"
#include "platform.h"

#include <cstring>

namespace
{
// A file's read block: the bytes read, with room before them for a held CR and the slack after
// them that pieces promise (os::ReadBlock).
static_assert(pieceSlack <= os::readSlack && readBlockFront >= 1);
constexpr std::size_t readBlockBytes = readBlockFront + readBlockSize + os::readSlack;
// The bytes of a read block past the slack that pieces promise are guard bytes.
void GuardReadBlock(char* block)
{
    GuardBytes(Guard::readBlock, block + readBlockFront + readBlockSize + pieceSlack, os::readSlack - pieceSlack);
}

// Files still open, so that the process exit can write them out.
constexpr std::size_t maximumOpenFiles = 16;
CStdioFile* openFiles[maximumOpenFiles];

void Register(CStdioFile* file)
{
    for (auto& slot : openFiles)
        if (slot == nullptr)
        {
            slot = file;
            return;
        }
}

void Unregister(CStdioFile* file)
{
    for (auto& slot : openFiles)
        if (slot == file)
            slot = nullptr;
}

// The large write-out blocks, for one file being written at a time (the others write out their
// own buffer); in static storage, so that no allocation can fail for them and no stack holds them.
// Output is made in one block while the blocks before it may still be being written behind
// (os::Write), and each write-out moves on to the next one, in turn. Where the edition's block is
// its buffer, there are none.
constexpr bool haveLargeBlock = writeBlockSize > fileBufferSize;
// Without a large block nothing is settled: every write-out must be done when it returns.
static_assert(haveLargeBlock || fileBufferSize < os::writeBehindMinimum);
// A line may be formatted in place (CStdioFile::LineSpace): each block keeps one byte before it
// and lineSpaceSlack bytes after it that such a line may write and restore, or write and leave.
// Each block's bytes start on a page, where the system copies them out fastest; the front and
// the slack round the stride to pages.
constexpr std::size_t largeBlockPage = 4096;
constexpr std::size_t largeBlockFront = largeBlockPage;
constexpr std::size_t largeBlockCount = 4;
static_assert(largeBlockCount <= os::mostWritesBehind, "more blocks than writes may wait behind");
constexpr std::size_t largeBlockStride = largeBlockFront + writeBlockSize + largeBlockPage;
static_assert(!haveLargeBlock || (lineSpaceSlack <= largeBlockPage && writeBlockSize % largeBlockPage == 0));
alignas(haveLargeBlock ? largeBlockPage : 1) [[maybe_unused]] char largeBlockStorage[haveLargeBlock ? largeBlockCount * largeBlockStride : 1];
[[maybe_unused]] char* const largeBlock = largeBlockStorage + (haveLargeBlock ? largeBlockFront : 0);

// Whether block is one of the large blocks, and the one after it, in turn.
[[maybe_unused]] bool IsLargeBlock(const char* block)
{
    return haveLargeBlock && block >= largeBlockStorage && block < largeBlockStorage + sizeof largeBlockStorage;
}
[[maybe_unused]] char* NextLargeBlock(const char* block)
{
    const std::size_t index = static_cast<std::size_t>(block - largeBlock) / largeBlockStride;
    return largeBlock + (index + 1) % largeBlockCount * largeBlockStride;
}
[[maybe_unused]] bool largeBlockTaken = false;

// Around each large block, all but the byte before it and the slack after it are guard bytes.
[[maybe_unused]] void GuardLargeBlocks()
{
    for (std::size_t i = 0; i < largeBlockCount; ++i)
    {
        char* const block = largeBlock + i * largeBlockStride;
        GuardBytes(Guard::writeBlockFront, block - largeBlockFront, largeBlockFront - 1);
        GuardBytes(Guard::writeBlockBack, block + writeBlockSize + lineSpaceSlack, largeBlockStride - largeBlockFront - writeBlockSize - lineSpaceSlack);
    }
}

// Whether a file opened for writing may be emptied and written: it must be none of the files
// being read, whose identities must be known (a guard that cannot look refuses), and not the
// regular file that standard output or standard error writes to, where the message would land
// over the data. A standard stream that cannot be identified, or is a pipe, a terminal or a
// device, is not such a file: writing both there is what the user asked for. A standard stream
// whose file is a refused destination is dropped, whatever the refusal: the file stays as it
// was, without the refusal's message (written over its start, or after its end).
bool MayReplace(os::Handle handle, os::FileWork* work, const os::Handle* reading, std::size_t count)
{
    os::FileIdentity identity;
    if (!SYSTEM_CALL(Identify)(handle, identity))
        return false;
    bool refused = false;
    for (std::size_t i = 0; i < count && !refused; ++i)
    {
        os::FileIdentity other;
        refused = !SYSTEM_CALL(Identify)(reading[i], other) || os::SameFile(identity, other);
    }
    // A pipe, a terminal or a device is written as it is, never emptied.
    if (identity.kind != os::FileKind::regular)
        return !refused;
    for (const int which : {1, 2})
    {
        const os::Handle stream = SYSTEM_CALL(StandardHandle)(which);
        os::FileIdentity other;
        if (stream != os::invalidHandle && stream != handle && SYSTEM_CALL(Identify)(stream, other) &&
            other.kind == os::FileKind::regular && os::SameFile(identity, other))
        {
            refused = true;
            platform::DropStream(which == 1 ? platform::Stream::output : platform::Stream::error);
        }
    }
    return !refused && SYSTEM_CALL(Empty)(work, handle);
}
} // namespace

FileResult CStdioFile::Open(const char* path, unsigned openFlags, std::initializer_list<const CStdioFile*> distinctFrom)
{
    if (m_open)
        return FileResult::fileError;
    m_writing = (openFlags & modeCreate) != 0;
    m_begin = m_end = m_used = 0;
    m_atEnd = m_lineOpen = false;
    if (m_writing)
    {
        os::Handle reading[maximumOpenFiles];
        std::size_t count = 0;
        for (const CStdioFile* other : distinctFrom)
            if (other != nullptr && other->m_open && count < maximumOpenFiles)
                reading[count++] = other->m_handle;
        // Opened without emptying it: the file is emptied only once it is known not to be one
        // of the files being read, so that naming the source as destination loses nothing.
        m_handle = SYSTEM_CALL(OpenForWriting)(path);
        if (m_handle == os::invalidHandle)
            return FileResult::fileError;
        m_work = SYSTEM_CALL(StartFileWork)(m_handle);
        if (!MayReplace(m_handle, m_work, reading, count))
        {
            SYSTEM_CALL(EndFileWork)(m_work);
            m_work = nullptr;
            SYSTEM_CALL(Close)(m_handle);
            m_handle = os::invalidHandle;
            return FileResult::fileError;
        }
        if constexpr (haveLargeBlock)
        {
            m_block = m_writeBuffer;
            m_blockSize = fileBufferSize;
            m_writeFailed = false;
            if (!largeBlockTaken)
            {
                GuardLargeBlocks();
                largeBlockTaken = true;
                m_block = largeBlock;
                m_blockSize = writeBlockSize;
            }
        }
    }
    else
    {
        m_readBuffer = static_cast<char*>(platform::Allocate(readBlockBytes));
        if (m_readBuffer == nullptr)
            return FileResult::fileError;
        std::memset(m_readBuffer + readBlockFront + readBlockSize, 0, os::readSlack);
        GuardReadBlock(m_readBuffer);
        m_handle = SYSTEM_CALL(OpenForReading)(path);
        os::FileIdentity identity;
        // A folder opens on some systems; it is refused here, before any read of it.
        if (m_handle != os::invalidHandle &&
            (!SYSTEM_CALL(Identify)(m_handle, identity) || identity.kind == os::FileKind::directory))
        {
            SYSTEM_CALL(Close)(m_handle);
            m_handle = os::invalidHandle;
        }
        if (m_handle == os::invalidHandle)
        {
            platform::Release(m_readBuffer);
            m_readBuffer = nullptr;
            return FileResult::fileError;
        }
        m_work = SYSTEM_CALL(StartFileWork)(m_handle);
    }
    m_open = true;
    Register(this);
    return FileResult::done;
}

CStdioFile::~CStdioFile()
{
    Close();
}

FileResult CStdioFile::Refill()
{
    // What is left over (a CR held for the LF that may follow it, or the start of a line that
    // the block's end cut, at most readBlockFront bytes) goes just before the new bytes, so that
    // a CR LF pair split by the block boundary is still seen as one and the line arrives whole.
    // The back end may hand back another block and read into this one at once (os::ReadBlock),
    // so those bytes are taken out first.
    const std::size_t kept = m_end - m_begin;
    char carried[readBlockFront];
    if (kept > 0)
        std::memcpy(carried, m_readBuffer + m_begin, kept);
    char* block = m_readBuffer;
    std::size_t stopAt = 0;
    const long long got = SYSTEM_CALL(ReadBlock)(m_work, m_handle, block, readBlockFront, readBlockSize, endOfFileByte, stopAt);
    m_readBuffer = block;
    GuardReadBlock(m_readBuffer);
    m_begin = readBlockFront - kept;
    m_end = readBlockFront;
    if (kept > 0)
        std::memcpy(m_readBuffer + m_begin, carried, kept);
    if (got < 0)
        return got == os::readOtherFailure ? FileResult::otherFailure : FileResult::fileError;
    if (got == 0)
    {
        m_atEnd = true;
        return FileResult::done;
    }
    // Nothing from a Ctrl-Z on is taken (the back end found it, on the thread that read the bytes).
    const std::size_t fresh = static_cast<std::size_t>(got);
    if (stopAt < fresh)
    {
        m_end = readBlockFront + stopAt;
        m_atEnd = true;
    }
    else
        m_end = readBlockFront + fresh;
    return FileResult::done;
}

// The rest of ReadPiece: a line that ends past the buffer, the end of the file.
FileResult CStdioFile::ReadPieceFromBlocks(CTextPiece& piece)
{
    if (!m_open || m_writing)
        return FileResult::fileError;
    for (;;)
    {
        if (m_begin < m_end)
        {
            char* const start = m_readBuffer + m_begin;
            const std::size_t available = m_end - m_begin;
            if (const char* newline = static_cast<const char*>(std::memchr(start, lineFeed, available)))
                return TakeLine(piece, start, newline);
            if (m_atEnd)
            {
                // The last line has no newline; a CR at its end is data.
                piece = {start, available, true};
                m_begin = m_end;
                m_lineOpen = false;
                return FileResult::done;
            }
            // A line that starts here and fits before the next block's bytes waits for them, to
            // arrive whole; so does a CR at the end of the block: it may be half of CR LF.
            const std::size_t size = !m_lineOpen && available <= readBlockFront ? 0
                                     : start[available - 1] == '\r'             ? available - 1
                                                                                : available;
            if (size > 0)
            {
                piece = {start, size, false};
                m_begin += size;
                m_lineOpen = true;
                return FileResult::done;
            }
        }
        if (!m_atEnd)
        {
            const FileResult refilled = Refill();
            if (refilled != FileResult::done)
                return refilled;
            continue;
        }
        if (!m_lineOpen)
            return FileResult::endOfFile;
        piece = {m_readBuffer + m_begin, 0, true};
        m_lineOpen = false;
        return FileResult::done;
    }
}

// Writes out the first size bytes of the block (a whole number of buffers, or the rest at the
// close); what follows them goes on at the front of the next large block, once that one is no
// longer being written out, or to the front of the same block for a block of one buffer. After a
// failed write-out nothing more is written. (A block of one buffer is always written out whole,
// and a file stops at its first failure.)
FileResult CStdioFile::WriteOut(std::size_t size)
{
    if constexpr (largeBlocks)
    {
        const bool written = !m_writeFailed && SYSTEM_CALL(WriteBlock)(m_work, m_handle, m_block, size);
        m_used -= size;
        if (IsLargeBlock(m_block))
        {
            char* const next = NextLargeBlock(m_block);
            SYSTEM_CALL(WaitUntilUnused)(m_work, next - largeBlockFront, next - largeBlockFront + largeBlockStride);
            if (m_used > 0)
                std::memcpy(next, m_block + size, m_used);
            m_block = next;
        }
        else if (m_used > 0)
            std::memmove(m_block, m_block + size, m_used);
        if (written)
            return FileResult::done;
        m_writeFailed = true;
        m_used = 0;
        return FileResult::fileError;
    }
    m_used = 0;
    return SYSTEM_CALL(WriteBlock)(m_work, m_handle, m_writeBuffer, size) ? FileResult::done : FileResult::fileError;
}

FileResult CStdioFile::Put(const char* data, std::size_t size)
{
    if (!m_open || !m_writing)
        return FileResult::fileError;
    while (size > 0)
    {
        const std::size_t room = BlockSize() - m_used;
        const std::size_t chunk = size < room ? size : room;
        std::memcpy(Block() + m_used, data, chunk);
        m_used += chunk;
        data += chunk;
        size -= chunk;
        if (m_used == BlockSize() && WriteOut(m_used) != FileResult::done)
            return FileResult::fileError;
    }
    return FileResult::done;
}

// A file that writes out its buffer each time it fills has written every whole buffer of its
// output so far, and a failure of one of those write-outs has already stopped it: so the whole
// buffers pending here go out now, and the wait tells whether any write-out failed.
FileResult CStdioFile::SettleLargeBlock()
{
    if (!largeBlocks || !m_open || !m_writing)
        return FileResult::done;
    if (m_used >= fileBufferSize)
        WriteOut(m_used - m_used % fileBufferSize);
    if (!m_writeFailed && !SYSTEM_CALL(WaitForWrites)(m_work))
    {
        m_writeFailed = true;
        m_used = 0;
    }
    return m_writeFailed ? FileResult::fileError : FileResult::done;
}

FileResult CStdioFile::Close()
{
    if (!m_open)
        return FileResult::done;
    bool failed = false;
    if constexpr (largeBlocks)
    {
        if (m_writing)
        {
            // A write-out that failed before was told then, and nothing was written after it.
            const bool failedBefore = m_writeFailed;
            // The part of a buffer left is written out by the close, as a file of one buffer does.
            Settle();
            if (m_used > 0)
            {
                WriteOut(m_used);
                Settle();
            }
            failed = m_writeFailed && !failedBefore;
            if (IsLargeBlock(m_block))
                largeBlockTaken = false;
        }
    }
    else
        failed = m_writing && m_used > 0 && WriteOut(m_used) != FileResult::done;
    m_open = false;
    Unregister(this);
    // The read going ahead and the writes behind end before the handle closes; a write behind
    // that failed untold fails the close.
    if (!SYSTEM_CALL(EndFileWork)(m_work))
        failed = true;
    m_work = nullptr;
    platform::Release(m_readBuffer);
    m_readBuffer = nullptr;
    if (!SYSTEM_CALL(Close)(m_handle))
        failed = true;
    m_handle = os::invalidHandle;
    return failed ? FileResult::fileError : FileResult::done;
}

void CStdioFile::CloseAll()
{
    for (CStdioFile* file : openFiles)
        if (file != nullptr)
            file->Close();
}

void CStdioFile::SettleLargeBlocks()
{
    if constexpr (largeBlocks)
        for (CStdioFile* file : openFiles)
            if (file != nullptr)
                file->Settle();
}
