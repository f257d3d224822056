// The field layout as the conversion uses it: one value, built once from fieldWidths and
// fieldCount by ReadFieldLayout and passed to every routine that needs it.
#pragma once

#include "record.h"
#include "tarvelon.h"

#include <cstddef>

// What the fields of a layout are like, for the loops that write them: all short (at most 32
// bytes) and none wide enough to hold an empty date, all short, or some longer than 32 bytes.
enum class FieldsKind : unsigned char { shortNoDates, shortWithDates, someLong };

// Writes a field that is not short as `,"text"` (any field, any line): WriteField.
using LongFieldWriter = char* (*)(char* write, char* limit, const char* first, const char* end);
// Writes every field of a line that holds them all whole (one loop per instruction set); the cut
// after the last one has shortMask 0.
using FieldsWriter = char* (*)(const char* text, char* write, char* limit, const FieldCut* cuts, Int count,
                               LongFieldWriter writeLong);
struct FieldLayout;
struct LinesDone;
// Converts a run of whole lines (WriteWholeLines in short_fields.h).
using LinesWriter = LinesDone (*)(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout);

// A byte range that some field takes; the layout keeps them merged and in order, so that a line
// that arrives in pieces keeps only what lies inside them.
struct ByteRange
{
    std::size_t from;
    std::size_t to;
};

struct FieldLayout
{
    // The byte range of each field within a line (record.h); the cut after the last field has
    // shortMask 0 and starts at 0, as the SIMD loops of fields need (WriteFieldTexts).
    FieldCut cuts[maximumFields + 1];
    Int count;
    // How far into a line the layout reaches: a line at least this long holds every field whole.
    std::size_t reach;
    // The longest record a line holding every field whole can give, its newline counted: every
    // byte a doubled quote (LongestRecordPart).
    unsigned long long longestRecord;
    // Whether every line that holds every field whole gives a record within the limit: then the
    // fast paths write it without a check.
    bool recordsAlwaysFit;
    FieldsKind kind;
    // The widest field of at most 32 bytes: the copies of a run of whole lines need be no wider.
    std::size_t widestShortField;
    ByteRange covered[maximumFields];
    Int coveredCount;
    // The writer of fields that are not short (WriteField), and the loops for the common case
    // that both the build and the machine have (ChooseWriters).
    LongFieldWriter writeLong;
    FieldsWriter writeFields;
    LinesWriter writeLines;
};

// Sets the loops of the layout (convert.cpp).
void ChooseWriters(FieldLayout& layout);
// Builds the layout of the widths in fieldWidths and fieldCount (layout.cpp).
void BuildLayout(FieldLayout& layout);
