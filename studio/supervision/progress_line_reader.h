#pragma once

// One line of a progress-reporting receiver's standard error, as the studio
// reads it. Lines that do not begin with the marker word are operator text and
// mean nothing here, whatever their bytes. A line that begins with it claims
// to be progress: it is a record only when the full marker is followed by one
// JSON object whose "schemaVersion" is the number 1 and whose "event" is a
// string, and untrusted otherwise. Every other key is left, unread, to the
// handlers the record goes to; which events exist is theirs to judge too.

#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace ostrel::studio {

// How deeply a record may nest. Far deeper than any record the receiver
// writes, and shallow enough that the handlers may copy and compare records
// freely; a line nested deeper is malformed.
inline constexpr std::size_t kProgressRecordMaximumDepth = 64;

enum class ProgressLineKind {
  Ignored,    // operator text
  Record,     // a record with a valid envelope
  Malformed,  // claims to be progress but cannot be trusted
};

struct ProgressLineReading {
  ProgressLineKind kind = ProgressLineKind::Ignored;
  Json record;  // the whole parsed object when kind is Record, otherwise null
};

// Reads `line`, given without its newline. Nothing is stripped: a carriage
// return before the newline is white space to the JSON reader. A marked line
// that is not UTF-8 is malformed, like any other broken progress line.
[[nodiscard]] ProgressLineReading readProgressLine(std::string_view line);

}  // namespace ostrel::studio
