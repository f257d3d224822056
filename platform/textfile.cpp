// CStdioFile: text-mode reading and writing over the raw calls of os.h, the same for every OS.
#include "os.h"
#include "platform.h"

#include <cstring>

namespace
{
// Input is read in large blocks so that a line is usually found whole inside one block.
constexpr std::size_t readBlockSize = 256 * 1024;
constexpr char ctrlZ = 0x1A;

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
} // namespace

CStdioFile::CStdioFile(const char* path, unsigned openFlags, std::initializer_list<const CStdioFile*> distinctFrom)
{
    int error = 0;
    m_writing = (openFlags & modeCreate) != 0;
    if (m_writing)
    {
        os::Handle others[maximumOpenFiles];
        std::size_t count = 0;
        for (const CStdioFile* other : distinctFrom)
            if (other != nullptr && other->m_open && count < maximumOpenFiles)
                others[count++] = other->m_handle;
        m_handle = SYSTEM_CALL(OpenForWriting)(path, others, count, error);
        if (m_handle == os::invalidHandle)
            throw CFileException(error == os::errorSameFile ? CFileException::sameFile : CFileException::openFailed, error);
    }
    else
    {
        m_readBuffer = static_cast<char*>(platform::Allocate(readBlockSize + pieceSlack));
        if (m_readBuffer == nullptr)
            throw CFileException(CFileException::openFailed, 0);
        std::memset(m_readBuffer + readBlockSize, 0, pieceSlack);
        m_handle = SYSTEM_CALL(OpenForReading)(path, error);
        if (m_handle == os::invalidHandle)
        {
            platform::Release(m_readBuffer);
            m_readBuffer = nullptr;
            throw CFileException(CFileException::openFailed, error);
        }
    }
    m_open = true;
    Register(this);
}

CStdioFile::~CStdioFile()
{
    try
    {
        Close();
    }
    catch (const CFileException&)
    {
    }
}

void CStdioFile::Refill()
{
    // At most a held CR is left over; it goes to the front so that a CR LF pair split by the
    // block boundary is still seen as one.
    const std::size_t kept = m_end - m_begin;
    if (kept > 0)
        std::memmove(m_readBuffer, m_readBuffer + m_begin, kept);
    m_begin = 0;
    m_end = kept;
    int error = 0;
    const long long got = SYSTEM_CALL(Read)(m_handle, m_readBuffer + kept, readBlockSize - kept, error);
    if (got < 0)
        throw CFileException(CFileException::readFailed, error);
    if (got == 0)
    {
        m_atEnd = true;
        return;
    }
    const std::size_t fresh = static_cast<std::size_t>(got);
    if (const void* stop = std::memchr(m_readBuffer + kept, ctrlZ, fresh))
    {
        m_end = static_cast<std::size_t>(static_cast<const char*>(stop) - m_readBuffer);
        m_atEnd = true;
    }
    else
        m_end = kept + fresh;
}

// The rest of ReadPiece: a line that ends past the buffer, the end of the file.
bool CStdioFile::ReadPieceFromBlocks(CTextPiece& piece)
{
    for (;;)
    {
        if (m_begin < m_end)
        {
            char* const start = m_readBuffer + m_begin;
            const std::size_t available = m_end - m_begin;
            if (char* newline = static_cast<char*>(std::memchr(start, '\n', available)))
            {
                std::size_t size = static_cast<std::size_t>(newline - start);
                if (size > 0 && newline[-1] == '\r')
                    --size;
                piece = {start, size, true};
                m_begin += static_cast<std::size_t>(newline - start) + 1;
                m_lineOpen = false;
                return true;
            }
            if (m_atEnd)
            {
                // The last line has no newline; a CR at its end is data.
                piece = {start, available, true};
                m_begin = m_end;
                m_lineOpen = false;
                return true;
            }
            // A CR at the end of the block waits for the next one: it may be half of CR LF.
            const std::size_t size = start[available - 1] == '\r' ? available - 1 : available;
            if (size > 0)
            {
                piece = {start, size, false};
                m_begin += size;
                m_lineOpen = true;
                return true;
            }
        }
        if (!m_atEnd)
        {
            Refill();
            continue;
        }
        if (!m_lineOpen)
            return false;
        piece = {m_readBuffer + m_begin, 0, true};
        m_lineOpen = false;
        return true;
    }
}

void CStdioFile::WriteOut()
{
    const std::size_t size = m_used;
    m_used = 0;
    int error = 0;
    if (!SYSTEM_CALL(Write)(m_handle, m_writeBuffer, size, error))
        throw CFileException(CFileException::writeFailed, error);
}

void CStdioFile::Put(const char* data, std::size_t size)
{
    while (size > 0)
    {
        const std::size_t room = fileBufferSize - m_used;
        const std::size_t chunk = size < room ? size : room;
        std::memcpy(m_writeBuffer + m_used, data, chunk);
        m_used += chunk;
        data += chunk;
        size -= chunk;
        if (m_used == fileBufferSize)
            WriteOut();
    }
}

void CStdioFile::Close()
{
    if (!m_open)
        return;
    m_open = false;
    Unregister(this);
    platform::Release(m_readBuffer);
    m_readBuffer = nullptr;
    bool failed = false;
    int error = 0;
    if (m_writing && m_used > 0)
    {
        const std::size_t size = m_used;
        m_used = 0;
        failed = !SYSTEM_CALL(Write)(m_handle, m_writeBuffer, size, error);
    }
    int closeError = 0;
    if (!SYSTEM_CALL(Close)(m_handle, closeError) && !failed)
    {
        failed = true;
        error = closeError;
    }
    m_handle = os::invalidHandle;
    if (failed)
        throw CFileException(CFileException::closeFailed, error);
}

void CStdioFile::CloseAll()
{
    for (CStdioFile* file : openFiles)
        if (file != nullptr)
        {
            try
            {
                file->Close();
            }
            catch (const CFileException&)
            {
            }
        }
}
