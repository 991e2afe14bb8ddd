// One line of a receiver's standard error, as the progress-line reader takes
// it, and the writer's filter on what the reader accepted.
//   all bytes: the line, without its newline
#include "common/json.h"
#include "common/unicode_text.h"
#include "fuzz/fuzz_support.h"
#include "protocol/progress_events.h"

using namespace ostrel;
using namespace ostrel::protocol;

namespace {

constexpr const char* kStamp = "2026-03-05T14:07:09Z";

// A record the writer makes from fields is a fixed point of the writer, and
// its line is read back as that record.
void checkWriterOutput(const Json& record) {
  const std::string event = record["event"].get<std::string>();
  const std::optional<std::string> written = encodeProgressRecord(event, &record, kStamp);
  if (!written) return;
  const std::optional<std::string> line = makeProgressLine(event, &record, kStamp);
  fuzz::require(line.has_value(), "a record that encodes makes a line");
  const ParsedProgressLine reread = parseProgressLine(std::string_view(*line).substr(0, line->size() - 1));
  fuzz::require(reread.status == ProgressLineStatus::Accepted, "the reader accepts every line the writer makes");
  fuzz::require(serializeJSON(reread.record, nullptr) == written, "the line is read back as the written record");
  fuzz::require(encodeProgressRecord(event, &reread.record, kStamp) == written,
                "the writer's record passes through the writer unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::asText({data, size});
  const ParsedProgressLine parsed = parseProgressLine(line);
  switch (parsed.status) {
    case ProgressLineStatus::Accepted: {
      fuzz::require(line.size() <= kMaximumProgressLineBytes && isValidUTF8(line), "an accepted line is bounded UTF-8");
      fuzz::require(line.starts_with(kProgressLineMarker), "an accepted line carries the marker");
      fuzz::require(parsed.record.is_object(), "an accepted record is an object");
      fuzz::require(jsonUnsigned(jsonMember(parsed.record, "schemaVersion"), 1) == 1, "schema version 1");
      const Json* event = jsonMember(parsed.record, "event");
      fuzz::require(event != nullptr && event->is_string() && isProgressEvent(event->get<std::string>()),
                    "an accepted record names a known event");
      checkWriterOutput(parsed.record);
      break;
    }
    case ProgressLineStatus::Unmarked:
      fuzz::require(!line.starts_with("OSTREL_EVENT"), "an unmarked line does not begin with the marker word");
      break;
    default:
      fuzz::require(parsed.record.is_null(), "a refused line carries no record");
      break;
  }
  return 0;
}
