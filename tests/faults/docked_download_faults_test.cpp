// download-last-docked on the simulated docked sensor with a file-system
// fault injected into its evidence, journal or manifest commit: each hard
// fault ends with status 5 and never leaves a "manifest.json" that does not
// hold; the intention journal failing before the request means no request is
// sent; interrupted and short writes end in a complete, committed retrieval.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/signals/cancellation_signal.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/usb/link_environment.h"
#include "receiver/device/private_identity.h"
#include "receiver/download/docked_retrieval.h"
#include "receiver/records/private_files.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/faults/evidence_checks.h"
#include "tests/faults/fault_injection.h"
#include "tests/faults/tree_snapshot.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::receiver {
namespace {

using ostrel::testing::Fault;
using ostrel::testing::FaultCall;
using ostrel::testing::FaultInjectingFileOperations;

// Statuses the table expects from the run: 0 when the retrieval is complete, 5 when some evidence
// could not be stored, even if a manifest was still committed.
constexpr int kStatusSuccess = 0;
constexpr int kStatusNotPersisted = 5;
// Counted among the commands written to the simulated sensor, to tell whether the image was
// requested.
constexpr std::uint32_t kImageRequest = 0x4D;
const std::string kUnnamed(ostrel::testing::kUnnamedFileLabel);

// Encoded once and shared by the rows, both as the image loaded into the bus and as the bytes
// image-payload.bin must hold. A failed encoding gives an empty vector.
const std::vector<std::uint8_t>& storedPayload() {
  static const std::vector<std::uint8_t> payload = [] {
    auto encoded = fixtures::encodePayloadForImage(fixtures::gradientPhantom(), 0x0200, nullptr);
    return encoded ? encoded->payload : std::vector<std::uint8_t>();
  }();
  return payload;
}

// One fault and what it must lead to. The manifest flags are separate from the status: a run can
// end with 5 and still commit a manifest, which then has to record the failure, or leave the
// manifest only under its uncommitted name.
struct DockedFaultRow {
  const char* name;
  Fault fault;
  int status;
  bool imageRequestSent;
  bool manifestCommitted;
  bool uncommittedManifestKept;
};

// gtest finds this by argument-dependent lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const DockedFaultRow& row, std::ostream* os) { *os << row.name; }

class DockedDownloadFaults : public ::testing::TestWithParam<DockedFaultRow> {};

TEST_P(DockedDownloadFaults, ReportTheFailureOrCommitWhole) {
  const DockedFaultRow& row = GetParam();
  ostrel::testing::TemporaryFolder root;
  const std::filesystem::path folder = root / "cycle";
  const std::filesystem::path identityLog = root / "identity.json";
  // Written before the injector exists, so these calls do not count towards a row's nth.
  ASSERT_TRUE(writePrivateJSONFile(makePrivateIdentityDocument("S0000001", "OSTSENSOR001", "2026-01-01T00:00:00Z"),
                                   identityLog.string(), nullptr));
  std::filesystem::create_directory(root / "earlier");
  // An older retrieval beside the new one, so that the snapshot comparison after the run covers
  // evidence the run has no business touching.
  ostrel::testing::writeFile(root / "earlier" / "manifest.json", "{\"outcome\":\"complete\"}");
  const ostrel::testing::TreeSnapshot before = ostrel::testing::snapshotTree(root.path());

  ManualClock clock;
  std::unique_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::withVirtualTime(clock);
  bus->storeImage(storedPayload());
  // The no-op deleter leaves ownership with `bus`, which is declared first and so outlives the
  // host; the test still reads the bus after the run.
  std::shared_ptr<OstrelUSBHost> host =
      sim::makeSimulatedUSBHost(std::shared_ptr<sim::SimulatedBusPort>(bus.get(), [](sim::SimulatedBusPort*) {}));
  platform::CancellationSignal cancellation;
  LKUSBEnvironment environment(host, [&cancellation] { return cancellation.recorded(); });

  // Made just before the run because counting starts with the object: a row's nth refers to calls
  // of this run alone.
  FaultInjectingFileOperations files(row.fault);
  int status = -1;
  {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const ProgressSink noProgress;
    status = runDockedStoredImageRetrieval(folder.string(), identityLog.string(), environment, clock,
                                           {files, noProgress, cancellation});
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
  }
  // Guards against a row whose name or nth no longer matches a call; the rows that expect success
  // would otherwise pass without any fault.
  EXPECT_GT(files.changedCalls(), 0) << "the fault never struck";
  EXPECT_EQ(status, row.status);
  EXPECT_TRUE(ostrel::testing::lostOrChanged(before, ostrel::testing::snapshotTree(root.path())).empty());
  const std::vector<std::uint32_t> written = bus->commandsWritten(sim::SimRole::Sensor);
  // Exactly one request, not at least one: interrupted or short writes must not lead to a second.
  EXPECT_EQ(std::count(written.begin(), written.end(), kImageRequest), row.imageRequestSent ? 1 : 0);

  const Json manifest = ostrel::testing::expectManifestWholeAndHonest(folder, row.status == kStatusSuccess);
  // The helper returns null for an absent manifest and also for one that does not parse, so a
  // committed manifest has to be readable too.
  EXPECT_EQ(!manifest.is_null(), row.manifestCommitted);
  // Rows that fail during the commit, even at the second sync of the cycle folder, expect the
  // manifest under this name only. When the uncommitted manifest itself cannot be written, neither
  // name may exist.
  EXPECT_EQ(std::filesystem::exists(folder / "manifest-uncommitted.json"), row.uncommittedManifestKept);
  if (row.uncommittedManifestKept) {
    Error error;
    EXPECT_TRUE(parseStrictJSON(ostrel::testing::readWhole(folder / "manifest-uncommitted.json"),
                                JSONReadLimits{1 << 20, 16, 1 << 16, true}, &error))
        << error.debugString();
  }
  if (row.status == kStatusSuccess) {
    EXPECT_EQ(manifest["outcome"], "complete");
    // Comparing every byte shows that writes resumed after EINTR or a short count neither dropped
    // nor repeated data.
    EXPECT_EQ(ostrel::testing::readWhole(folder / "image-payload.bin"),
              std::string(storedPayload().begin(), storedPayload().end()));
  }
}

// With nth 2 and repeat 1, journal_no_space lets the first write to events.jsonl pass and fails
// the second. In eintr_storm_on_every_write the empty name matches all writes, so writes 1 to 400
// fail and the 401st passes. short_writes_everywhere has no errno and a limit of 4096, so a
// 10000-byte write takes 4096 bytes and the caller must continue with the other 5904. The nth of
// the "cycle" rows depends on how often the run opens or syncs that folder, so adding or removing
// such a call moves the fault to another step.
INSTANTIATE_TEST_SUITE_P(
    Table, DockedDownloadFaults,
    ::testing::Values(
        DockedFaultRow{"command_stream_no_space",
                       {FaultCall::Write, "endpoint-81-stream.bin", 1, 1, ENOSPC},
                       5,
                       true,
                       true,
                       false},
        DockedFaultRow{
            "payload_fsync_io_error", {FaultCall::Fsync, "image-payload.bin", 1, 1, EIO}, 5, true, true, false},
        DockedFaultRow{"journal_no_space", {FaultCall::Write, "events.jsonl", 2, 1, ENOSPC}, 5, false, true, false},
        DockedFaultRow{"intention_sync_io_error", {FaultCall::Fsync, "events.jsonl", 1, 1, EIO}, 5, false, true, false},
        DockedFaultRow{"journal_close_io_error", {FaultCall::Close, "events.jsonl", 1, 1, EIO}, 5, true, true, false},
        DockedFaultRow{
            "uncommitted_manifest_no_space", {FaultCall::Write, kUnnamed, 1, 1, ENOSPC}, 5, true, false, false},
        DockedFaultRow{
            "commit_folder_open_no_descriptors", {FaultCall::Open, "cycle", 7, 1, EMFILE}, 5, true, false, true},
        DockedFaultRow{"commit_rename_io_error", {FaultCall::Rename, "manifest.json", 1, 1, EIO}, 5, true, false, true},
        DockedFaultRow{
            "folder_sync_after_commit_io_error", {FaultCall::Fsync, "cycle", 2, 1, EIO}, 5, true, false, true},
        DockedFaultRow{"eintr_storm_on_every_write", {FaultCall::Write, "", 1, 400, EINTR}, 0, true, true, false},
        DockedFaultRow{
            "eintr_storm_on_journal_fsync", {FaultCall::Fsync, "events.jsonl", 1, 40, EINTR}, 0, true, true, false},
        DockedFaultRow{"short_writes_everywhere", {FaultCall::Write, "", 1, 0, 0, 4096}, 0, true, true, false}),
    [](const ::testing::TestParamInfo<DockedFaultRow>& rowInfo) { return std::string(rowInfo.param.name); });

}  // namespace
}  // namespace ostrel::receiver
