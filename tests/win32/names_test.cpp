// The Windows program's file-name routines (platform/win32/names.h), run on the build host: the
// bytes that carry a name through the converter, and the form of a path given to the system.
#include "../../platform/win32/names.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Widens each byte to one unit with no decoding, so it fits ASCII only: where char is signed, a
// byte above 0x7F would turn into a unit of the form 0xFFxx.
std::u16string Units(const char* ascii)
{
    std::u16string units;
    for (; *ascii; ++ascii)
        units += static_cast<char16_t>(*ascii);
    return units;
}

std::u16string Repeated(const char* ascii, std::size_t count)
{
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i)
        units += Units(ascii);
    return units;
}

TEST(Bytes, EveryNameComesBackAsTheSameUnits)
{
    const std::u16string cases[] = {
        u"plain.txt",
        u"donn\u00e9es \u00e9t\u00e9.csv",
        u"\U0001F600.txt", // a surrogate pair
        std::u16string(u"a") + char16_t(0xD800) + u".txt",
        std::u16string(u"out") + char16_t(0xDC00) + u".csv",
        std::u16string(u"x") + char16_t(0xDC00) + char16_t(0xD800) + u"y", // low then high: two lone units
        std::u16string(1, char16_t(0xDBFF)),                                // a lone high surrogate at the end
        std::u16string(u"\uFFFD") + char16_t(0xD800),
    };
    for (const std::u16string& name : cases)
        EXPECT_EQ(names::FromBytes<std::u16string>(names::ToBytes(name).c_str()), name);
}

TEST(Bytes, LoneSurrogateIsNotTheReplacementCharacter)
{
    const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u".txt";
    // 0xD800 put through the ordinary three-byte UTF-8 pattern: 1101 100000 000000 gives ED A0 80,
    // which strict UTF-8 forbids.
    EXPECT_EQ(names::ToBytes(lone), "a\xED\xA0\x80.txt");
    EXPECT_NE(names::ToBytes(lone), names::ToBytes(std::u16string(u"a\uFFFD.txt")));
}

TEST(Bytes, UTF8OfValidNamesIsUnchanged)
{
    // Covers the two-, three- and four-byte lengths; the surrogate pair must become one four-byte
    // sequence, not two of three bytes.
    EXPECT_EQ(names::ToBytes(std::u16string(u"r\u00e9sultat\u20ac\U0001F600")), "r\xC3\xA9sultat\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Bytes, MalformedBytesGiveReplacementCharacters)
{
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(names::FromBytes<std::u16string>("a\xFF" "b"), u"a\uFFFDb");
    // A lead byte whose continuation is missing: the decoder meets the terminator instead and must
    // not step past it.
    EXPECT_EQ(names::FromBytes<std::u16string>("\xC3"), u"\uFFFD");
    // The three bytes together give one U+FFFD, not one each.
    EXPECT_EQ(names::FromBytes<std::u16string>("\xE0\x80\x80"), u"\uFFFD"); // overlong
}

// What GetFullPathNameW gives in these cases, with C:\work as the current folder: the full form
// is what the routine builds from.
struct PathCase
{
    const char* what;
    std::u16string given;
    std::u16string full;
    // Either given unchanged, or full with the verbatim prefix.
    std::u16string expected;
};

TEST(SystemPath, VerbatimFormOnlyPastTheLimit)
{
    // Starts with a separator so that it can follow a drive, folder or share; substr(1) drops it
    // to make a relative path.
    const std::u16string deep = Repeated("\\folder", 40) + u"\\f.txt"; // 286 units
    const std::u16string slashed = Repeated("/folder", 40) + u"/f.txt";
    const std::u16string at259 = u"C:\\" + Repeated("x", 256); // 259 units: the longest usual path
    const PathCase cases[] = {
        {"short drive path", u"C:\\data\\f.txt", u"C:\\data\\f.txt", u"C:\\data\\f.txt"},
        {"short relative path", u"f.txt", u"C:\\work\\f.txt", u"f.txt"},
        {"short path with .. and forward slashes", u"a/../b/f.txt", u"C:\\work\\b\\f.txt", u"a/../b/f.txt"},
        {"longest usual path", at259, at259, at259},
        {"one past it", at259 + u"y", at259 + u"y", u"\\\\?\\" + at259 + u"y"},
        {"long drive path", u"D:" + deep, u"D:" + deep, u"\\\\?\\D:" + deep},
        {"long relative path", deep.substr(1), u"C:\\work" + deep, u"\\\\?\\C:\\work" + deep},
        {"short relative path, long once absolute", u"f.txt", u"C:\\" + Repeated("w", 260) + u"\\f.txt",
         u"\\\\?\\C:\\" + Repeated("w", 260) + u"\\f.txt"},
        {"long path with forward slashes", u"C:" + slashed, u"C:" + deep, u"\\\\?\\C:" + deep},
        {"long path with ..", u"C:\\x\\..\\" + deep.substr(1), u"C:" + deep, u"\\\\?\\C:" + deep},
        {"long UNC path", u"\\\\server\\share" + deep, u"\\\\server\\share" + deep, u"\\\\?\\UNC\\server\\share" + deep},
        {"long UNC path with forward slashes", u"//server/share" + slashed, u"\\\\server\\share" + deep,
         u"\\\\?\\UNC\\server\\share" + deep},
        {"reserved device name", u"NUL", u"\\\\.\\NUL", u"NUL"},
        {"device name at the end of a long path", u"C:" + deep + u"\\CON", u"\\\\.\\CON", u"C:" + deep + u"\\CON"},
        {"long device path", u"\\\\.\\pipe\\" + Repeated("p", 300), u"\\\\.\\pipe\\" + Repeated("p", 300),
         u"\\\\.\\pipe\\" + Repeated("p", 300)},
        {"verbatim path", u"\\\\?\\C:" + deep, u"\\\\?\\C:" + deep, u"\\\\?\\C:" + deep},
        {"native path", u"\\??\\C:" + deep, u"\\??\\C:" + deep, u"\\??\\C:" + deep},
        {"full form not known", u"C:" + deep, u"", u"C:" + deep},
    };
    for (const PathCase& row : cases)
        EXPECT_EQ(names::SystemPath(row.given, row.full), row.expected) << row.what;
}
} // namespace
