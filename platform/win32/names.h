// File names between the wide command line and the system, as pure string routines (no Windows
// header), so that they build and are tested on any host. Units is a string of 16-bit units:
// std::wstring on Windows, std::u16string in the tests.
//
// Arguments travel through the converter as bytes. Windows names are sequences of UTF-16 units
// that need not be valid UTF-16 (NTFS takes a lone surrogate), so the bytes are generalized
// UTF-8: UTF-8 that also encodes a lone surrogate, as three bytes, like any other unit. A name
// goes to bytes and back to the very units it was, where plain UTF-8 would put U+FFFD in place
// of a lone surrogate and name another file.
//
// A path that is too long for the system's limit once made absolute is given in its verbatim
// form (\\?\), which has none; every other path is given as it was typed.
#pragma once

#include <cstddef>
#include <string>

namespace names
{
inline bool IsHighSurrogate(unsigned long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(unsigned long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The units as generalized UTF-8: a surrogate pair as the four bytes of its code point, every
// other unit (a lone surrogate among them) as the bytes of its own value.
template <class Units>
std::string ToBytes(const Units& units)
{
    std::string bytes;
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        unsigned long code = static_cast<unsigned long>(units[i]) & 0xFFFFu;
        if (IsHighSurrogate(code) && i + 1 < units.size() && IsLowSurrogate(static_cast<unsigned long>(units[i + 1]) & 0xFFFFu))
        {
            code = 0x10000 + ((code - 0xD800) << 10) + ((static_cast<unsigned long>(units[i + 1]) & 0xFFFFu) - 0xDC00);
            ++i;
        }
        if (code < 0x80)
            bytes += static_cast<char>(code);
        else if (code < 0x800)
        {
            bytes += static_cast<char>(0xC0 | code >> 6);
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            bytes += static_cast<char>(0xE0 | code >> 12);
            bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            bytes += static_cast<char>(0xF0 | code >> 18);
            bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

// The units that generalized UTF-8 bytes stand for: the inverse of ToBytes. A byte that starts
// no well-formed sequence (ToBytes makes none) gives U+FFFD.
template <class Units>
Units FromBytes(const char* text)
{
    using Unit = typename Units::value_type;
    Units units;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        const unsigned lead = *p;
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        std::size_t taken = length == 0 ? 0 : 1;
        while (taken > 0 && taken < length && (p[taken] & 0xC0) == 0x80)
            code = code << 6 | (p[taken++] & 0x3F);
        // Overlong forms and code points past U+10FFFF are not well formed.
        const bool wellFormed = length > 0 && taken == length && (length != 3 || code >= 0x800) &&
                                (length != 4 || (code >= 0x10000 && code <= 0x10FFFF));
        if (!wellFormed)
        {
            units += static_cast<Unit>(0xFFFD);
            p += taken > 0 ? taken : 1;
            continue;
        }
        p += length;
        if (code < 0x10000)
            units += static_cast<Unit>(code);
        else
        {
            units += static_cast<Unit>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<Unit>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return units;
}

// The longest full path the system takes in its usual form: MAX_PATH (260) units with the
// terminating NUL.
inline constexpr std::size_t longestUsualPath = 259;

template <class Units>
bool StartsWith(const Units& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || text[i] != static_cast<typename Units::value_type>(prefix[i]))
            return false;
    return true;
}

// Whether the system takes the path as it stands whatever its length: a verbatim path (\\?\,
// or \??\, the native form) or a device path (\\.\, such as \\.\pipe\name), which are never
// made absolute against the current folder.
template <class Units>
bool TakenAsItStands(const Units& path)
{
    return StartsWith(path, "\\\\?\\") || StartsWith(path, "\\??\\") || StartsWith(path, "\\\\.\\");
}

// The name to give the system for a path typed as `given`, whose absolute form the system makes
// of it is `full` (GetFullPathNameW: made absolute against the current folder, forward slashes
// turned into backslashes, `.` and `..` taken out; empty when that failed). The given path, unless
// its full form is too long for the usual form: then the full form as a verbatim path (C:\... as
// \\?\C:\..., \\server\share\... as \\?\UNC\server\share\...), which names the same file. A
// device (a full form in \\.\, as a reserved name such as NUL gives) stays as given.
template <class Units>
Units SystemPath(const Units& given, const Units& full)
{
    using Unit = typename Units::value_type;
    if (TakenAsItStands(given) || full.size() <= longestUsualPath)
        return given;
    const auto isLetter = [](Unit c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    Units verbatim;
    for (const char c : {'\\', '\\', '?', '\\'})
        verbatim += static_cast<Unit>(c);
    if (full.size() >= 3 && isLetter(full[0]) && full[1] == ':' && full[2] == '\\')
        return verbatim + full;
    if (StartsWith(full, "\\\\") && !TakenAsItStands(full))
    {
        for (const char c : {'U', 'N', 'C', '\\'})
            verbatim += static_cast<Unit>(c);
        return verbatim + full.substr(2);
    }
    return given;
}
} // namespace names
