// A progress receiver's standard error as the studio takes it in, whole and
// in chunks, and each of its lines as the studio reads it beside the
// receiver's own strict reader.
//   byte 0: the chunk length, 1 to 64 bytes
//   the rest: the stream
#include <string>
#include <vector>

#include "common/json.h"
#include "common/unicode_text.h"
#include "fuzz/fuzz_support.h"
#include "protocol/progress_events.h"
#include "studio/supervision/progress_intake.h"
#include "studio/supervision/progress_line_reader.h"

using namespace ostrel;
using namespace ostrel::studio;

namespace {

class RecordingTargets final : public ProgressRecordTargets {
 public:
  bool automaticStreaming() const override { return true; }
  bool launchStillCurrent() const override { return true; }
  void applyAutomaticCycleRecord(const Json& record) override { note("cycle", record); }
  void applyProgressRecord(const Json& record) override { note("record", record); }
  void refreshCaptureFooter() override { calls.emplace_back("footer"); }
  void revokeMalformedProgress() override { calls.emplace_back("revoke"); }

  std::vector<std::string> calls;

 private:
  void note(const char* route, const Json& record) {
    fuzz::require(record.is_object(), "a routed record is an object");
    fuzz::require(jsonUnsigned(jsonMember(record, "schemaVersion"), 1) == 1, "a routed record has schema version 1");
    const Json* event = jsonMember(record, "event");
    fuzz::require(event != nullptr && event->is_string(), "a routed record names its event");
    calls.push_back(std::string(route) + " " + record.dump());
  }
};

struct Intake {
  RecordingTargets targets;
  std::string pending;

  void take(std::string_view chunk) {
    consumeProgressChunk(pending, chunk, targets);
    fuzz::require(pending.size() <= kProgressPendingLimitBytes, "the buffer stays within its limit");
    fuzz::require(pending.find('\n') == std::string::npos, "every complete line has been taken out");
  }
};

// The studio accepts every line the receiver's strict reader accepts, as the
// same record, and ignores exactly the lines that do not claim to be progress.
void checkLine(std::string_view line) {
  const ProgressLineReading reading = readProgressLine(line);
  const protocol::ParsedProgressLine strict = protocol::parseProgressLine(line);
  const bool claimsProgress = line.starts_with("OSTREL_EVENT");
  fuzz::require((reading.kind == ProgressLineKind::Ignored) == !claimsProgress,
                "only lines without the marker word are ignored");
  if (reading.kind == ProgressLineKind::Record) {
    fuzz::require(isValidUTF8(line), "a record line is UTF-8");
    fuzz::require(line.starts_with(protocol::kProgressLineMarker), "a record line carries the whole marker");
  }
  if (strict.status == protocol::ProgressLineStatus::Accepted) {
    fuzz::require(reading.kind == ProgressLineKind::Record && reading.record == strict.record,
                  "a line the strict reader accepts is the same record here");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::size_t chunkLength = 1 + input.byte() % 64;
  const std::string_view stream = fuzz::asText(input.rest());

  Intake whole;
  whole.take(stream);
  Intake chunked;
  for (std::size_t offset = 0; offset < stream.size(); offset += chunkLength) {
    chunked.take(stream.substr(offset, chunkLength));
  }
  // Below the limit no chunking can overflow the buffer, so it cannot matter.
  if (stream.size() <= kProgressPendingLimitBytes) {
    fuzz::require(chunked.targets.calls == whole.targets.calls, "chunking changes no routed record or revocation");
    fuzz::require(chunked.pending == whole.pending, "chunking leaves the same tail");
  }

  std::size_t start = 0;
  for (std::size_t newline = stream.find('\n'); newline != std::string_view::npos; newline = stream.find('\n', start)) {
    checkLine(stream.substr(start, newline - start));
    start = newline + 1;
  }
  return 0;
}
