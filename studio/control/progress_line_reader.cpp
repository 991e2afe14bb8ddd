#include "studio/control/progress_line_reader.h"

#include "protocol/manifest_keys.h"
#include "protocol/progress_events.h"

namespace ostrel::studio {
namespace {

using protocol::kProgressLineMarker;

// The marker without its closing blank: a line that begins with it claims to
// be progress even when the blank is missing.
constexpr std::string_view kMarkerWord = kProgressLineMarker.substr(0, kProgressLineMarker.size() - 1);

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

  // The JSON text is the whole rest of the line. The JSON reader takes a NUL
  // byte for the end of its input and would accept whatever follows it; JSON
  // has no place for one.
  const std::string_view text = line.substr(kProgressLineMarker.size());
  if (text.find('\0') != std::string_view::npos) return {ProgressLineKind::Malformed, Json()};
  // Standard JSON and nothing after it. The reader refuses every byte
  // sequence that is not UTF-8, inside strings and out, so a marked line that
  // is not UTF-8 ends here as malformed. Of duplicate keys the last counts.
  Json record = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !hasValidEnvelope(record)) return {ProgressLineKind::Malformed, Json()};
  return {ProgressLineKind::Record, std::move(record)};
}

}  // namespace ostrel::studio
