// The run-time pieces over os.h: number reading, standard streams, console, heap, exit.
#include "overlap.h"
#include "platform.h"

#include <cstring>

namespace
{
bool IsLeadingBlank(unsigned char c)
{
    if (c == ' ' || c == '\t')
        return true;
    return numberSkipsAllWhiteSpace && (c == '\n' || c == '\v' || c == '\f' || c == '\r');
}

// Standard streams whose writes are dropped (platform::DropStream), by handle number.
bool dropped[3] = {};

void StandardWrite(int which, const char* data, std::size_t size)
{
    // Bytes for a dropped stream vanish without an error, so callers carry on as if they had been
    // written.
    if (!dropped[which])
        SYSTEM_CALL(StandardWrite)(which, data, size);
}

// Standard output is buffered; standard error is not.
constexpr std::size_t outputBufferSize = 512;
char outputBuffer[outputBufferSize];
std::size_t outputUsed = 0;

void PutOutput(const char* data, std::size_t size)
{
    while (size > 0)
    {
        // Emptying a full buffer first keeps room above zero, so each turn makes progress: with
        // 500 bytes held and 20 arriving, 12 are copied, 512 go out and 8 stay.
        if (outputUsed == outputBufferSize)
            platform::FlushStream(platform::Stream::output);
        const std::size_t room = outputBufferSize - outputUsed;
        const std::size_t chunk = size < room ? size : room;
        std::memcpy(outputBuffer + outputUsed, data, chunk);
        outputUsed += chunk;
        data += chunk;
        size -= chunk;
    }
}
} // namespace

// The state lives in the object, so a number may arrive in pieces: "-1" and then "2x" read as -12,
// and after the x further input is ignored.
void CTextToInteger::Feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && m_state != done; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        const bool digit = c >= '0' && c <= '9';
        if (m_state == leading)
        {
            if (IsLeadingBlank(c))
                continue;
            // Leaving the leading state before looking at the sign allows one sign at most and no
            // blank after it: in "+-5" the minus ends the number before any digit.
            m_state = digits;
            if (c == '+' || c == '-')
            {
                m_negative = c == '-';
                continue;
            }
        }
        if (!digit)
        {
            m_state = done;
            break;
        }
        m_magnitude = m_magnitude * 10u + (c - '0');
    }
}

Int CTextToInteger::Value() const
{
    // Unsigned arithmetic wraps modulo 2^32, and 2^16 divides it, so one narrowing gives the
    // wrap of either edition.
    const std::uint32_t value = m_negative ? 0u - m_magnitude : m_magnitude;
    // For example, 65537 becomes 1 in a 16-bit Int and stays 65537 in a 32-bit one.
    return static_cast<Int>(value);
}

Int TextToInteger(const char* text)
{
    CTextToInteger number;
    number.Feed(text, std::strlen(text));
    return number.Value();
}

namespace platform
{
void StartUp(int& argc, char**& argv)
{
    SYSTEM_CALL(PrepareProcess)(argc, argv);
}

void EndAbnormally()
{
    // The whole buffers of output were written out as they filled; the rest is dropped.
    CStdioFile::SettleAll();
    static const char message[] = "\r\nabnormal program termination\r\n";
    // The message bypasses the newline translation of WriteStream, so it carries its own CR LF
    // pairs; the size leaves out the terminating null.
    StandardWrite(2, message, sizeof message - 1);
    SYSTEM_CALL(ExitProcess)(3);
}

void PutConsoleChar(char c)
{
    // The character does not pass through outputBuffer here, so text still pending there is not
    // written ahead of it. Dropping standard output silences the console only when the two are the
    // same.
    if (consoleIsStandardOutput)
    {
        if (!dropped[1])
            SYSTEM_CALL(DirectConsoleWrite)(c);
    }
    else
        SYSTEM_CALL(ConsoleWrite)(c);
}

// Each LF goes out as CR LF, so "a\nb" is sent as "a", CR LF, "b". A CR already in the text is
// kept, so CR LF input gains a second CR.
void WriteStream(Stream stream, const char* text, std::size_t length)
{
    while (length > 0)
    {
        const char* newline = static_cast<const char*>(std::memchr(text, '\n', length));
        const std::size_t plain = newline ? static_cast<std::size_t>(newline - text) : length;
        if (stream == Stream::output)
            PutOutput(text, plain);
        else
            StandardWrite(2, text, plain);
        if (newline == nullptr)
            break;
        if (stream == Stream::output)
            PutOutput("\r\n", 2);
        else
            StandardWrite(2, "\r\n", 2);
        text += plain + 1;
        length -= plain + 1;
    }
}

void FlushStream(Stream stream)
{
    if (stream == Stream::output && outputUsed > 0)
    {
        StandardWrite(1, outputBuffer, outputUsed);
        // The count is cleared even when the stream is dropped; otherwise PutOutput would find no
        // room and loop forever.
        outputUsed = 0;
    }
}

// Nothing sets the flag back, and output still buffered at this point is discarded at the next
// flush too.
void DropStream(Stream stream) { dropped[stream == Stream::output ? 1 : 2] = true; }

void* Allocate(std::size_t size) { return SYSTEM_CALL(Allocate)(size); }

void* Reallocate(void* block, std::size_t size) { return SYSTEM_CALL(Reallocate)(block, size); }

void Release(void* block) { SYSTEM_CALL(Release)(block); }

void Exit(int status)
{
    // Pending output and the unwritten ends of open files exist only in memory, so both go out
    // before the process ends. The status is passed on unchanged even if closing a file fails.
    FlushStream(Stream::output);
    CStdioFile::CloseAll();
    SYSTEM_CALL(ExitProcess)(status);
}
} // namespace platform
