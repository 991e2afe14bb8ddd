// A one-shot capture on the simulated dock with a file-system fault injected
// into the writing of its evidence, journal or manifest: each hard fault ends
// with status 5 and "failed_to_persist_evidence", no manifest that does not
// hold, and nothing that existed before lost; interrupted and short writes
// end in a normal, complete capture.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/faults/evidence_checks.h"
#include "tests/faults/fault_injection.h"
#include "tests/faults/tree_snapshot.h"
#include "tests/support/capture/capture_scenario.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using fixtures::CaptureRunResult;
using fixtures::CaptureScenario;
using testing::Fault;
using testing::FaultCall;
using testing::FaultInjectingFileOperations;

// Runs one simulated capture per table row, with that row's fault set in the file operations
// handed to the scenario, and compares what is left with the row. The session folder is
// snapshotted before the run and compared after it; then the cycle folder's manifest and the
// finished record are checked. Rows with status 0 must hold the full payload and file list, rows
// with status 5 must report that the evidence was not persisted.
constexpr int kStatusSuccess = 0;
constexpr int kStatusEvidenceNotPersisted = 5;
// The manifest's write and fsync rows match on this label and its link row on "manifest.json",
// because its bytes are written and synced before the file gets its name.
const std::string kUnnamed(testing::kUnnamedFileLabel);

struct CaptureFaultRow {
  const char* name;
  Fault fault;
  int status;
  // Not the same as success: a failed stream, payload or journal still leaves a manifest, so those
  // rows pair status 5 with true. A failure of the manifest's own write, fsync or link, or of the
  // folder sync, pairs 5 with false.
  bool manifestExpected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace.
void PrintTo(const CaptureFaultRow& row, std::ostream* os) { *os << row.name; }

class CaptureEvidenceFaults : public ::testing::TestWithParam<CaptureFaultRow> {};

TEST_P(CaptureEvidenceFaults, ReportTheFailureOrEndWhole) {
  const CaptureFaultRow& row = GetParam();
  CaptureScenario scenario;
  scenario.scriptLiftAndExpose(1.0, 12.0);
  // An earlier session's files beside the new cycle folder must survive untouched.
  const std::filesystem::path earlier = scenario.sessionFolder / "earlier";
  std::filesystem::create_directory(earlier);
  testing::writeFile(earlier / "manifest.json", "{\"outcome\":\"complete\"}");
  testing::writeFile(earlier / "image-payload.bin", "payload");
  // Must follow the earlier files and precede the run, or their loss would go unseen. The new
  // cycle folder does not count, as only lost or changed entries are compared.
  const testing::TreeSnapshot before = testing::snapshotTree(scenario.sessionFolder);

  FaultInjectingFileOperations files(row.fault);
  scenario.files = &files;
  const CaptureRunResult result = scenario.run(false);
  // Without this check a row expecting status 0 would pass even if its fault matched no call.
  EXPECT_GT(files.changedCalls(), 0) << "the fault never struck: the cycle's files must be written through the "
                                        "receiver's private-file routines";
  EXPECT_EQ(result.status, row.status) << result.standardError;
  EXPECT_TRUE(testing::lostOrChanged(before, testing::snapshotTree(scenario.sessionFolder)).empty());

  const std::filesystem::path cycle = scenario.cycleFolder(1);
  const bool succeeded = row.status == kStatusSuccess;
  const Json manifest = testing::expectManifestWholeAndHonest(cycle, succeeded);
  EXPECT_EQ(!manifest.is_null(), row.manifestExpected);
  const Json finished = result.finished();
  if (succeeded) {
    EXPECT_EQ(manifest["outcome"], "complete");
    EXPECT_EQ(manifest["files"], (Json{"endpoint-82-stream.bin", "image-payload.bin", "events.jsonl"}));
    const std::vector<std::uint8_t>& payload = fixtures::capturePhantomPayload();
    EXPECT_EQ(testing::readWhole(cycle / "image-payload.bin"), std::string(payload.begin(), payload.end()));
  } else {
    EXPECT_EQ(finished["outcome"], "failed_to_persist_evidence");
    EXPECT_EQ(finished["evidencePersisted"], false);
    EXPECT_EQ(finished["successful"], false);
    EXPECT_NE(result.standardOutput.find("\"failed_to_persist_evidence\""), std::string::npos);
    // Only the folder sync row has this pair. Its manifest was already linked when the sync
    // failed, so it must now lie under this other name.
    if (row.fault.call == FaultCall::Fsync && row.fault.name == "capture") {
      EXPECT_TRUE(std::filesystem::is_regular_file(cycle / "manifest-uncommitted.json"));
    }
  }
}

// In the single-failure rows the first number is the call that fails: "events.jsonl", 2, 1 lets
// the journal's first write through and fails the second. Row names become test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureEvidenceFaults,
    ::testing::Values(
        CaptureFaultRow{"stream_no_space", {FaultCall::Write, "endpoint-82-stream.bin", 1, 1, ENOSPC}, 5, true},
        CaptureFaultRow{"stream_io_error_after_short_write",
                        {FaultCall::Write, "endpoint-82-stream.bin", 3, 1, EIO, 4096},
                        5,
                        true},
        CaptureFaultRow{"payload_fsync_io_error", {FaultCall::Fsync, "image-payload.bin", 1, 1, EIO}, 5, true},
        CaptureFaultRow{"journal_no_space", {FaultCall::Write, "events.jsonl", 2, 1, ENOSPC}, 5, true},
        CaptureFaultRow{"journal_close_io_error", {FaultCall::Close, "events.jsonl", 1, 1, EIO}, 5, true},
        CaptureFaultRow{"manifest_no_space", {FaultCall::Write, kUnnamed, 1, 1, ENOSPC}, 5, false},
        CaptureFaultRow{"manifest_fsync_io_error", {FaultCall::Fsync, kUnnamed, 1, 1, EIO}, 5, false},
        CaptureFaultRow{"manifest_link_io_error", {FaultCall::Link, "manifest.json", 1, 1, EIO}, 5, false},
        // The manifest is in place but its folder cannot be made durable: the
        // manifest is moved aside so that no reader takes the folder as finished.
        CaptureFaultRow{"cycle_folder_sync_io_error", {FaultCall::Fsync, "capture", 1, 1, EIO}, 5, false},
        CaptureFaultRow{"eintr_storm_on_every_write", {FaultCall::Write, "", 1, 400, EINTR}, 0, true},
        CaptureFaultRow{"eintr_storm_on_every_fsync", {FaultCall::Fsync, "", 1, 40, EINTR}, 0, true},
        CaptureFaultRow{"short_writes_everywhere", {FaultCall::Write, "", 1, 0, 0, 4096}, 0, true}),
    [](const ::testing::TestParamInfo<CaptureFaultRow>& rowInfo) { return std::string(rowInfo.param.name); });

}  // namespace
}  // namespace ostrel
