// What the studio pays per progress line, from the chunk handed over by the
// receiver's reader to the routed record, beside nlohmann::json::parse of the
// same record text alone. Each chunk holds one whole line, as the receiver
// flushes one line at a time. Lines: a short state record, a transfer
// progress record and the largest ordinary one, a capture's terminal record.

#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"
#include "protocol/progress_events.h"
#include "studio/supervision/progress_intake.h"

namespace {

using ostrel::Json;
using namespace ostrel::studio;
namespace protocol = ostrel::protocol;

// Fixed rather than read from the clock, so a sample line has the same bytes on every run.
constexpr const char* kTimestamp = "2026-12-17T09:14:03Z";

// Both gates answer with a constant true and the record sinks only keep the reference observable,
// so the measured time is intake and routing, with no work done on the record.
class DiscardingTargets final : public ProgressRecordTargets {
 public:
  bool automaticStreaming() const override { return true; }
  bool launchStillCurrent() const override { return true; }
  void applyAutomaticCycleRecord(const Json& record) override { benchmark::DoNotOptimize(&record); }
  void applyProgressRecord(const Json& record) override { benchmark::DoNotOptimize(&record); }
  void refreshCaptureFooter() override {}
  // Counted rather than thrown, so the timed loop runs on and the benchmark checks the total once
  // afterwards.
  void revokeMalformedProgress() override { ++revocations; }

  int revocations = 0;
};

std::string lineOf(std::string_view event, const Json& fields) {
  return protocol::makeProgressLine(event, &fields, kTimestamp).value();
}

// The kind is the benchmark argument and also indexes kLineNames, so the cases and the names must
// stay in the same order. Anything other than 0 or 1 gives the terminal record.
std::string sampleLine(int kind) {
  switch (kind) {
    case 0:
      return lineOf(protocol::event::kSensorReady, Json::object());
    case 1:
      // Half way through the capture that case 2 finishes: 675 of 1350 rows, 1,500,000 of
      // 3,000,000 payload bytes, 6150 of 12,300 frames.
      return lineOf(protocol::event::kImageTransferProgress, Json{{"completedRows", 675},
                                                                  {"totalRows", 1350},
                                                                  {"captureIndex", 12},
                                                                  {"captureDirectory", "capture-000012"},
                                                                  {"imagePayloadBytes", 1'500'000},
                                                                  {"dataFrameCount", 6150}});
    default:
      return lineOf(protocol::event::kCaptureFinished, Json{{"captureIndex", 12},
                                                            {"captureDirectory", "capture-000012"},
                                                            {"outcome", "complete"},
                                                            {"successful", true},
                                                            {"payloadStructureComplete", true},
                                                            {"terminalSeen", true},
                                                            {"evidencePersisted", true},
                                                            {"independentFailureDetected", false},
                                                            {"exposureOrImageObserved", true},
                                                            {"endpointStreamBytes", 3'100'000},
                                                            {"imagePayloadBytes", 3'000'000},
                                                            {"dataFrameCount", 12'300}});
  }
}

const char* const kLineNames[] = {"sensor_ready", "image_transfer_progress", "capture_finished"};

void StudioProgressIntake(benchmark::State& state) {
  const std::string line = sampleLine(static_cast<int>(state.range(0)));
  DiscardingTargets targets;
  // Lives across iterations, as it carries text over from one chunk to the next. Bytes left behind
  // would lengthen the next iteration's input.
  std::string pending;
  for (auto _ : state) consumeProgressChunk(pending, line, targets);
  // Checked outside the loop so it is not timed; the count spans all iterations, so even one
  // refusal marks the result as an error.
  if (targets.revocations != 0 || !pending.empty()) state.SkipWithError("the sample line was not accepted");
  state.SetLabel(kLineNames[state.range(0)]);
}

void NlohmannParseOfTheRecord(benchmark::State& state) {
  const std::string line = sampleLine(static_cast<int>(state.range(0)));
  // Drops the marker in front and the one line-ending byte: a 100-byte line with a 10-byte marker
  // would leave 89 bytes. The copy is made before timing starts.
  const std::string record =
      line.substr(protocol::kProgressLineMarker.size(), line.size() - protocol::kProgressLineMarker.size() - 1);
  for (auto _ : state) {
    // With exceptions off, bad text would give a discarded value instead of throwing. Destroying
    // the parsed value is timed too.
    Json parsed = Json::parse(record.begin(), record.end(), nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(kLineNames[state.range(0)]);
}

// DenseRange includes both ends, so 0, 1 and 2 run; a wider range needs another name in
// kLineNames.
BENCHMARK(StudioProgressIntake)->DenseRange(0, 2);
BENCHMARK(NlohmannParseOfTheRecord)->DenseRange(0, 2);

}  // namespace
