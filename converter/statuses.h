// The statuses of a run and the message of each: the one table that ReportAndExit reports from,
// and that the tests and tests/docs_check.py read. It needs nothing but the edition's integer, so
// that the tests can include it as it is.
#pragma once

#include "../platform/edition.h"

#ifndef TARVELON_VERSION
#define TARVELON_VERSION "0"
#endif

// Statuses returned up the call chain; each one is also the exit status.
inline constexpr Int statusSuccess = 0;
inline constexpr Int statusUsage = 1;
inline constexpr Int statusSourceOpen = 2;
inline constexpr Int statusParamOpen = 3;
inline constexpr Int statusParamRead = 4;
inline constexpr Int statusNoMemory = 5;
inline constexpr Int statusUnexpected = 7;
inline constexpr Int statusOverflow = 9;
inline constexpr Int statusWriteFailure = 11;
// Not a status of the run: a failure that is not a file error. Every routine passes it up
// unchanged, and main ends the process abnormally on it.
inline constexpr Int statusOtherFailure = -1;

struct StatusText
{
    Int status;
    const char* message;
};

// Each newline goes out as CR LF (the standard streams are in text mode). "successfull" is
// spelled as users and their scripts have always seen it.
inline constexpr StatusText statusTexts[] = {
    {statusSuccess, "Conversion successfull"},
    {statusUsage, "Usage : TARVELON SourceFile ParamFile DestFile numberOfLinesToSkip\n"
                  "\n                TARVELON " TARVELON_VERSION ", fixed-width text to CSV"
                  "\n            Converts a fixed length fields file to CSV"},
    {statusSourceOpen, "Error opening source file"},
    {statusParamOpen, "Error opening parameter file"},
    {statusParamRead, "Error reading parameters file"},
    {statusNoMemory, "Memory allocation error"},
    {statusUnexpected, "Unexpected error"},
    {statusOverflow, "Output buffer overflow"},
    {statusWriteFailure, "Error writing destination file"},
};

// The message of a status; any value without a message of its own is "Unexpected error".
constexpr const char* StatusMessage(Int status)
{
    for (const StatusText& entry : statusTexts)
        if (entry.status == status)
            return entry.message;
    return "Unexpected error";
}

// The destination that cannot be opened shares its status with the layout that cannot be read,
// with a message of its own.
inline constexpr Int statusDestinationOpen = statusParamRead;
inline constexpr const char* destinationOpenMessage = "Error opening destination file";
