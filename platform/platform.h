// Platform API: everything the converter needs from the operating system and run time.
// The converter includes this header and nothing OS-specific. The shared logic (text mode,
// buffering, number reading) lives in platform/*.cpp; each back end (posix/, win32/) supplies the
// raw calls declared in platform/os.h. What overlaps the program (overlap.h) is owned here: each
// open CStdioFile its reading ahead and writing behind, each CHelpers its helper threads.
#pragma once

#include "edition.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace os
{
struct FileWork;
struct Sharing;
} // namespace os
namespace platform
{
class CHelpers;
} // namespace platform

// What a file operation gives: done, the end of the file (reads only), a failure of the file,
// or a failure that is not a file error, which no caller turns into a status of its own: it
// travels up unchanged and ends the process abnormally.
enum class FileResult : unsigned char { done, endOfFile, fileError, otherFailure };

// How many bytes past the end of a piece may be read (never used): room for the record path's
// looks (converter/wide_access.h); a look one byte further fails the sanitizer build (guard.h).
inline constexpr std::size_t pieceSlack = 63;
// How many bytes past a line written in place may be written (CStdioFile::LineSpace): room for
// the record path's copies and stores, exactly what the widest of them reaches
// (converter/wide_access.h); a store one byte further fails the sanitizer build (guard.h).
inline constexpr std::size_t lineSpaceSlack = 62;

// Text mode's lines, the one statement every reader of lines keeps to (CStdioFile::ReadPiece and
// the converter's run of whole lines): LF ends a line, and a CR just before it belongs to the line
// end; any other CR is data (a lone CR, or one that ends the file's last line); a Ctrl-Z byte
// ends the file. LineTextLength is the length of the text of the line from start whose LF is at
// newline.
inline constexpr char lineFeed = '\n';
inline constexpr char endOfFileByte = 0x1A;
inline std::size_t LineTextLength(const char* start, const char* newline)
{
    const std::size_t size = static_cast<std::size_t>(newline - start);
    return size > 0 && newline[-1] == '\r' ? size - 1 : size;
}

// A run of bytes of one line of a text file, as text mode delivers it. A line arrives as one or
// more pieces; the last one has endsLine set and never holds the newline. Pieces stay valid until
// the next read of the same file, and pieceSlack bytes after each one may be read.
struct CTextPiece
{
    const char* data = nullptr;
    std::size_t size = 0;
    bool endsLine = false;
};

// A text file opened by path. Text mode: on reading, CR LF arrives as a newline, a lone CR
// arrives as it is and a Ctrl-Z byte ends the file; on writing, each newline is stored as CR LF.
// Every operation tells in its result whether it worked. Files still open when the process exits
// are written out and closed by platform::Exit. An open file owns what the back end reads ahead
// or writes behind for it (os::FileWork): started at the open, ended at the close, which waits
// for it.
class CStdioFile
{
    // Whether output can leave in blocks larger than the buffer: not where the edition's block is
    // its buffer.
    static constexpr bool largeBlocks = writeBlockSize > fileBufferSize;

public:
    static constexpr unsigned typeText = 0x4000;
    static constexpr unsigned modeCreate = 0x1000;

    CStdioFile() = default;
    // Closes the file if still open, ignoring any failure.
    ~CStdioFile();
    // Opens the file: flags typeText for reading an existing file, typeText | modeCreate to
    // create it, or empty it when it exists, for writing. No open denies other readers or
    // writers. A create open of a file that is one of distinctFrom (whatever the path that names
    // it), or the regular file standard output or standard error writes to, fails and leaves the
    // file untouched; so does one whose identity, or that of a file of distinctFrom, cannot be
    // told. A failed open leaves the object closed.
    FileResult Open(const char* path, unsigned openFlags, std::initializer_list<const CStdioFile*> distinctFrom = {});
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Reads the next piece of the current line. Gives endOfFile when no line is left; a last
    // line without a newline still ends with an endsLine piece.
    FileResult ReadPiece(CTextPiece& piece)
    {
        // The usual case, kept inline: the whole line is in the buffer.
        if (m_begin < m_end)
        {
            char* const start = m_readBuffer + m_begin;
            if (const char* newline = static_cast<const char*>(std::memchr(start, lineFeed, m_end - m_begin)))
                return TakeLine(piece, start, newline);
        }
        return ReadPieceFromBlocks(piece);
    }
    // Passes a line into the output: length bytes of text (NULs included; no newline among them,
    // as text mode would store it as CR LF) and then a newline, stored as CR LF. Output leaves in
    // write-out blocks of writeBlockSize bytes (or of fileBufferSize, the buffer's size, when the
    // shared large block is taken), and every outcome is that of a file that writes out its
    // fileBufferSize buffer each time it fills: a failed write-out gives fileError, and nothing
    // more reaches the file.
    FileResult WriteLine(const char* text, std::size_t length)
    {
        if (length + 2 < BlockSize() - m_used)
        {
            // The usual case, kept inline: the line fits with room to spare, nothing is written out.
            char* const block = Block();
            std::memcpy(block + m_used, text, length);
            m_used += length;
            block[m_used++] = '\r';
            block[m_used++] = '\n';
            return FileResult::done;
        }
        const FileResult result = Put(text, length);
        return result == FileResult::done ? Put("\r\n", 2) : result;
    }
    // Brings the file to where a file writing out each full buffer would be by now: the whole
    // buffers of pending output are written out (the part of a buffer stays), and every write-out
    // has reached the system. fileError when a write-out failed, now or before: the failure of a
    // full buffer. Callers settle before deciding a status, so that no later status hides it.
    FileResult Settle()
    {
        // A block of one buffer is written out as it fills, and such writes are done when they
        // return (os::Write): there is nothing to settle.
        if constexpr (largeBlocks)
            return SettleLargeBlock();
        else
            return FileResult::done;
    }
    // Settles, then writes out the rest of the output and closes. The file counts as closed even
    // when this fails. Closing a closed file does nothing.
    FileResult Close();
    bool IsOpen() const { return m_open; }

    // Closes every file still open, ignoring failures (used by the process exit).
    static void CloseAll();
    // Settles every file still open, ignoring failures (used by the abnormal end, which drops the
    // part of a buffer).
    static void SettleAll()
    {
        if constexpr (largeBlocks)
            SettleLargeBlocks();
    }


    // --- Buffers lent to the fast paths. The converter may work in the file's own blocks instead
    // of copying through ReadPiece and WriteLine: it takes whole lines from the source's read
    // block (PendingLines, then Consume) and formats records straight into the destination's
    // write block (LineSpace, then EndLine; or LineRoom, then LinesWritten). The blocks stay the
    // file's. A pointer lent is valid until the next call of another member of the same file;
    // bytes lent for reading may be read up to pieceSlack past their end (those bytes mean
    // nothing); room lent for writing may be written up to lineSpaceSlack past the line's end,
    // and the byte before it if it is put back; nothing written there counts until it is handed
    // back, and the file lends no room of a block that its write-out (os::Write, perhaps on the
    // writing thread) still holds. What goes through here gives the bytes and outcomes that
    // ReadPiece and WriteLine would give.
    // Whether lines can be written in place (LineSpace, LineRoom): only with large blocks.
    static constexpr bool linesInPlace = largeBlocks;
    // The bytes of the read block not yet delivered, at the start of a line (size 0 when a
    // piece of the current line went out without its end, or nothing is waiting). The caller may
    // take the whole lines among them itself, each up to and including its newline, with what
    // ReadPiece would give for each (the text before the newline, but for a CR just before it),
    // and then pass them with Consume. The pointer stays valid until the next read, and
    // pieceSlack bytes after the size bytes may be read (never used).
    const char* PendingLines(std::size_t& size) const
    {
        size = m_lineOpen || m_begin >= m_end ? 0 : m_end - m_begin;
        return m_readBuffer + m_begin;
    }
    // Passes the first `size` bytes of PendingLines: whole lines, the last one's newline included.
    void Consume(std::size_t size)
    {
        m_begin += size;
        m_lineOpen = false;
    }
    // Where a line of at most `most` bytes may be written in place, as WriteLine would store it
    // (the usual case, when the file's large block has room for it to spare); null when the line
    // must go through WriteLine. The byte before the returned place may be overwritten if it is
    // restored, and up to lineSpaceSlack bytes past the line's end may be written. EndLine
    // then ends the line at `end` with CR LF.
    char* LineSpace(std::size_t most)
    {
        if constexpr (largeBlocks)
            return m_blockSize == writeBlockSize && most + 2 < writeBlockSize - m_used ? m_block + m_used : nullptr;
        else
            return nullptr;
    }
    // LineSpace for a run of lines: where the next line goes (null as for LineSpace), and the
    // block's end. A line of at most `most` bytes may go at p while most + 2 < blockEnd - p, each
    // ended with CR LF by the caller, with the same freedoms as for LineSpace; LinesWritten then
    // takes them, up to end.
    char* LineRoom(char*& blockEnd)
    {
        if constexpr (largeBlocks)
        {
            blockEnd = m_block + writeBlockSize;
            return m_blockSize == writeBlockSize && m_used < writeBlockSize ? m_block + m_used : nullptr;
        }
        else
            return nullptr;
    }
    void LinesWritten(char* end) { m_used = static_cast<std::size_t>(end - m_block); }
    void EndLine(char* end)
    {
        end[0] = '\r';
        end[1] = '\n';
        m_used = static_cast<std::size_t>(end + 2 - m_block);
    }

private:
    friend class platform::CHelpers;
    // The file's reads made when asked for (not read ahead) count in sharing's rule for input
    // that bounds the run; null: in none (CHelpers sets it).
    void PaceSharing(os::Sharing* sharing);
    // Delivers the line from start whose LF is at newline, and passes it.
    FileResult TakeLine(CTextPiece& piece, const char* start, const char* newline)
    {
        piece = {start, LineTextLength(start, newline), true};
        m_begin += static_cast<std::size_t>(newline - start) + 1;
        m_lineOpen = false;
        return FileResult::done;
    }
    FileResult ReadPieceFromBlocks(CTextPiece& piece);
    FileResult Refill();
    FileResult WriteOut(std::size_t size);
    FileResult SettleLargeBlock();
    static void SettleLargeBlocks();
    FileResult Put(const char* data, std::size_t size);

    std::intptr_t m_handle = -1;
    os::FileWork* m_work = nullptr; // while open; null where the back end has none
    bool m_open = false;
    bool m_writing = false;
    // Reading: bytes [m_begin, m_end) of m_readBuffer are not yet delivered.
    char* m_readBuffer = nullptr;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_atEnd = false;    // no more bytes will come from the system
    bool m_lineOpen = false; // a piece of the current line went out without its end
    // Writing: m_used bytes of Block() (BlockSize() bytes: the shared large block, or
    // m_writeBuffer) are pending. After a failed write-out nothing more is written. Where the
    // edition's block is its buffer, the block is always the buffer, and the code says so.
    char* Block()
    {
        if constexpr (largeBlocks)
            return m_block;
        else
            return m_writeBuffer;
    }
    std::size_t BlockSize() const
    {
        if constexpr (largeBlocks)
            return m_blockSize;
        else
            return fileBufferSize;
    }
    std::size_t m_used = 0;
    char m_writeBuffer[fileBufferSize];
    char* m_block;           // set by Open
    std::size_t m_blockSize; // set by Open
    bool m_writeFailed;      // set by Open
};

// Text-to-integer conversion as the run time's atoi does it: leading white space, one optional
// sign, decimal digits up to the first other byte; the value wraps silently to Int. Bytes may be
// fed in any number of pieces.
class CTextToInteger
{
public:
    void Feed(const char* data, std::size_t size);
    Int Value() const;

private:
    enum State { leading, digits, done };
    State m_state = leading;
    bool m_negative = false;
    std::uint32_t m_magnitude = 0;
};

// Converts a NUL-terminated text as CTextToInteger does.
Int TextToInteger(const char* text);

namespace platform
{
// Prepares the run time; main calls it first. It may replace the argument vector (the Windows
// back end rebuilds it from the wide command line).
void StartUp(int& argc, char**& argv);

// Ends the process on a failure that nothing turned into a status: writes
// "\r\nabnormal program termination\r\n" to the standard error handle and exits with status 3.
// Of the files still open, only the whole buffers of pending output are written out (they would
// have been written already, one at each fill); the part of a buffer is dropped.
[[noreturn]] void EndAbnormally();

// Writes one character straight to the console device, outside the standard streams; dropped
// silently when there is no console.
void PutConsoleChar(char c);

enum class Stream { output, error };
// Writes to a standard stream in text mode (newline as CR LF). Standard error writes at once;
// standard output is buffered until FlushStream or the exit. Failures are ignored: there is no
// one left to tell.
void WriteStream(Stream stream, const char* text, std::size_t length);
void FlushStream(Stream stream);
// Drops every later write to a standard stream, the console characters that go there included:
// its file is one the program must leave as it is (a destination refused as that stream's file).
void DropStream(Stream stream);

// Work shared among threads (where the back end has them), owned by the conversion that shares
// it out and used from its thread: the helper threads start when a call first needs them and end
// when the object goes. Share runs work(context, part) for every part below parts, part 0 on the
// calling thread and the others beside it, and returns once all are done, their writes then the
// caller's to read. Parts is how many run at once now, never more than it first said (1: in turn,
// on the calling thread). The reads of `pacing` (the conversion's source, which must outlive the
// object) made when asked for tell it when one thread keeps up with the input (a pipe fed slowly).
class CHelpers
{
public:
    explicit CHelpers(CStdioFile* pacing = nullptr);
    ~CHelpers();
    CHelpers(const CHelpers&) = delete;
    CHelpers& operator=(const CHelpers&) = delete;
    unsigned Parts();
    void Share(unsigned parts, void (*work)(void* context, unsigned part), void* context);

private:
    CStdioFile* m_pacing;
    os::Sharing* m_sharing;
};

// The heap: Allocate returns null when no block is available.
void* Allocate(std::size_t size);
void* Reallocate(void* block, std::size_t size);
void Release(void* block);

// Ends the process: writes out standard output and every file still open, then exits with
// status.
[[noreturn]] void Exit(int status);
} // namespace platform
