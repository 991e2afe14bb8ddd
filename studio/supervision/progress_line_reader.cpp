#include "studio/supervision/progress_line_reader.h"

#include "common/json.h"
#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"

namespace ostrel::studio {
namespace {

using protocol::kProgressLineMarker;

// The marker without its closing blank: a line that begins with it claims to
// be progress even when the blank is missing.
constexpr std::string_view kMarkerWord = kProgressLineMarker.substr(0, kProgressLineMarker.size() - 1);

// A line never outgrows the intake's buffer, and as many values as it has
// bytes is no bound at all: only the nesting is bounded beyond the size. Of
// duplicate keys the last counts.
constexpr JSONReadLimits kProgressRecordReadLimits{protocol::kMaximumProgressLineBytes, kProgressRecordMaximumDepth,
                                                   protocol::kMaximumProgressLineBytes, true, false};

bool hasValidEnvelope(const Json& record) {
  if (!record.is_object()) return false;
  // A number, never a boolean, whose whole value is 1 (1.0 and 1e0 are 1).
  const auto schemaVersion =
      jsonUnsigned(jsonMember(record, protocol::manifest::kSchemaVersion), protocol::kProgressSchemaVersion);
  if (schemaVersion != protocol::kProgressSchemaVersion) return false;
  const Json* event = jsonMember(record, protocol::progress_key::kEvent);
  return event != nullptr && event->is_string();
}

}  // namespace

ProgressLineReading readProgressLine(std::string_view line) {
  if (!line.starts_with(kMarkerWord)) return {ProgressLineKind::Ignored, Json()};
  if (!line.starts_with(kProgressLineMarker)) return {ProgressLineKind::Malformed, Json()};

  // The JSON text is the whole rest of the line: standard JSON and nothing
  // after it. The reader refuses every byte sequence that is not UTF-8,
  // inside strings and out, so a marked line that is not UTF-8 ends here as
  // malformed; so does a NUL byte, which JSON has no place for.
  // The receiver's output: a line that does not parse is malformed, and that
  // verdict is the whole answer.
  std::optional<Json> record =
      parseStrictJSON(line.substr(kProgressLineMarker.size()), kProgressRecordReadLimits, nullptr);
  if (!record || !hasValidEnvelope(*record)) return {ProgressLineKind::Malformed, Json()};
  return {ProgressLineKind::Record, std::move(*record)};
}

}  // namespace ostrel::studio
