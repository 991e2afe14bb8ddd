// Symbolic links, FIFOs, wrong modes and wrong owners planted at the names
// the programs create or open privately: each is refused, nothing is written
// through it and it is left exactly as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/private_storage.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/usb/link_environment.h"
#include "receiver/device/private_identity.h"
#include "receiver/download/docked_retrieval.h"
#include "receiver/main/receiver_lease.h"
#include "receiver/records/private_files.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/faults/evidence_checks.h"
#include "tests/faults/planting_file_operations.h"
#include "tests/faults/tree_snapshot.h"
#include "tests/support/capture/capture_scenario.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::Plant;
using testing::PlantingFileOperations;

// Each kind catches a different mistake: following the first link would overwrite an existing
// file, following the dangling one with O_CREAT would create a new file, and opening a FIFO can
// block until another process opens its other end.
constexpr Plant kPlants[] = {Plant::SymbolicLink, Plant::DanglingLink, Plant::FIFO};
constexpr uid_t kOtherUser = 65534;  // nobody

// Where a planted link points: a file outside the folder, whose bytes must
// never change, or a name that must never come to exist.
struct Victim {
  // Only `existing` is created; `missing` stays a bare path, so its appearance later proves that
  // something wrote through the dangling link.
  explicit Victim(const fs::path& folder) : existing(folder / "victim.txt"), missing(folder / "never-created") {
    testing::writeFile(existing, "precious");
  }
  fs::path target(Plant plant) const { return plant == Plant::DanglingLink ? missing : existing; }
  void expectUntouched() const {
    EXPECT_EQ(testing::readWhole(existing), "precious");
    // symlink_status does not follow links, so even a link left at this name would count as
    // something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  }
  fs::path existing;
  fs::path missing;
};

// For names whose parent folder exists before the run; names inside a cycle folder need
// PlantingFileOperations instead. `path` must still be free, since both calls fail on an existing
// name. The target is ignored for a FIFO.
void plantBefore(const fs::path& path, Plant plant, const fs::path& target) {
  if (plant == Plant::FIFO) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else {
    fs::create_symlink(target, path);
  }
}

// ---- capture cycles -------------------------------------------------------

TEST(PlantedFiles, CaptureEvidenceNamesAreNeverFollowedOrReplaced) {
  // The run makes the cycle folder itself, so nothing can be put there in advance.
  // PlantingFileOperations plants during the run, right before the code first creates, links or
  // renames to the name. Four names and three plants give twelve runs.
  for (const char* name : {"endpoint-82-stream.bin", "image-payload.bin", "events.jsonl", "manifest.json"}) {
    for (const Plant plant : kPlants) {
      SCOPED_TRACE(std::string(name) + ", " + testing::plantName(plant));
      // A new scenario for each pair, because a cycle folder left by the previous run would
      // already be taken.
      fixtures::CaptureScenario scenario;
      scenario.scriptLiftAndExpose(1.0, 12.0);
      // The victim lies in the session folder, outside the cycle folder, where the run has no
      // reason to write.
      const Victim victim(scenario.sessionFolder);
      PlantingFileOperations files(name, plant, victim.target(plant));
      scenario.files = &files;
      const fixtures::CaptureRunResult result = scenario.run(false);
      // True only if the link or FIFO was really made. Without this check, a renamed evidence file
      // would leave the assertions below testing an ordinary run.
      ASSERT_TRUE(files.planted());
      EXPECT_EQ(result.status, 5) << result.standardError;
      EXPECT_EQ(result.finished()["outcome"], "failed_to_persist_evidence");
      victim.expectUntouched();
      EXPECT_TRUE(testing::plantIntact(scenario.cycleFolder(1) / name, plant, victim.target(plant)));
      // When the plant sits at manifest.json, the helper would read the plant itself: "precious"
      // does not parse as JSON, and reading a FIFO could block. For the other names, a manifest
      // that was committed must still admit the failure.
      if (std::string(name) != "manifest.json") {
        testing::expectManifestWholeAndHonest(scenario.cycleFolder(1), false);
      }
    }
  }
}

TEST(PlantedFiles, CaptureCycleFolderMustBeNew) {
  for (const Plant plant : kPlants) {
    SCOPED_TRACE(testing::plantName(plant));
    fixtures::CaptureScenario scenario;
    scenario.scriptLiftAndExpose(1.0, 12.0);
    const fs::path elsewhere = scenario.sessionFolder / "elsewhere";
    fs::create_directory(elsewhere);
    // The ordinary link leads to a real, empty folder, the case most easily mistaken for a usable
    // cycle folder; evidence written through it would show up in `elsewhere`.
    const fs::path target = plant == Plant::DanglingLink ? scenario.sessionFolder / "missing" : elsewhere;
    plantBefore(scenario.cycleFolder(1), plant, target);
    const fixtures::CaptureRunResult result = scenario.run(false);
    EXPECT_NE(result.status, 0);
    // Matching the message ties the failure to the folder's creation, so an unrelated error cannot
    // satisfy the test.
    EXPECT_NE(result.standardError.find("Unable to create new private capture directory"), std::string::npos)
        << result.standardError;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(testing::plantIntact(scenario.cycleFolder(1), plant, target));
  }
}

// ---- docked download ------------------------------------------------------

class DockedRun {
 public:
  // Every run needs a valid identity log, and tests that tamper with it start from this one.
  // EXPECT is used because gtest's fatal assertions cannot be used in a constructor.
  DockedRun() {
    EXPECT_TRUE(
        receiver::writePrivateJSONFile(makePrivateIdentityDocument("S0000001", "OSTSENSOR001", "2026-01-01T00:00:00Z"),
                                       identityLog().string(), nullptr));
  }
  // Not created here: the run has to make it, or a test plants something at this path first.
  fs::path folder() const { return root_ / "cycle"; }
  fs::path identityLog() const { return root_ / "identity.json"; }
  const fs::path& root() const { return root_.path(); }
  // Text from the latest run; empty before the first.
  const std::string& standardError() const { return standardError_; }

  // Each call gets its own clock, bus and host, but the folder tree belongs to the object, so
  // tests can plant before the run and inspect afterwards. By default the calls go to the system
  // unchanged.
  int run(FileOperations& files = systemFileOperations()) {
    ManualClock clock;
    std::unique_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::withVirtualTime(clock);
    // Static, so the phantom is encoded once for all the runs in the process.
    static const std::vector<std::uint8_t> payload = [] {
      auto encoded = fixtures::encodePayloadForImage(fixtures::gradientPhantom(), 0x0200, nullptr);
      return encoded ? encoded->payload : std::vector<std::uint8_t>();
    }();
    bus->storeImage(payload);
    // The host only borrows the bus; the no-op deleter keeps it from being freed twice, once here
    // and once by `bus`.
    std::shared_ptr<OstrelUSBHost> host =
        sim::makeSimulatedUSBHost(std::shared_ptr<sim::SimulatedBusPort>(bus.get(), [](sim::SimulatedBusPort*) {}));
    platform::CancellationSignal cancellation;
    LKUSBEnvironment environment(host, [&cancellation] { return cancellation.recorded(); });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const receiver::ProgressSink noProgress;
    const int status = receiver::runDockedStoredImageRetrieval(folder().string(), identityLog().string(), environment,
                                                               clock, {files, noProgress, cancellation});
    ::testing::internal::GetCapturedStdout();
    // Kept, unlike standard output, because tests match the refusal message in it.
    standardError_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

 private:
  testing::TemporaryFolder root_;
  std::string standardError_;
};

TEST(PlantedFiles, DockedEvidenceNamesAreNeverFollowedOrReplaced) {
  // Six names and three plants give eighteen runs. The list includes the manifest's uncommitted
  // name as well as its final one, as both are created during a commit.
  for (const char* name : {"endpoint-81-stream.bin", "endpoint-82-stream.bin", "image-payload.bin", "events.jsonl",
                           "manifest-uncommitted.json", "manifest.json"}) {
    for (const Plant plant : kPlants) {
      SCOPED_TRACE(std::string(name) + ", " + testing::plantName(plant));
      DockedRun docked;
      const Victim victim(docked.root());
      PlantingFileOperations files(name, plant, victim.target(plant));
      const int status = docked.run(files);
      ASSERT_TRUE(files.planted());
      // Status 5 rather than 2: the cycle folder was already made when the plant got in the way,
      // so this is a failure to store evidence, not a refusal to start.
      EXPECT_EQ(status, 5);
      victim.expectUntouched();
      EXPECT_TRUE(testing::plantIntact(docked.folder() / name, plant, victim.target(plant)));
      // Skipped for manifest.json, where the helper would open the plant. For the other names an
      // absent manifest is accepted, but one that exists must report the failure.
      if (std::string(name) != "manifest.json") testing::expectManifestWholeAndHonest(docked.folder(), false);
    }
  }
}

// The identity log, tampered with, ends the command before any folder is made.
void expectIdentityLogRefused(const std::function<void(const fs::path&)>& tamper) {
  DockedRun docked;
  tamper(docked.identityLog());
  // Taken after the tampering, so the comparison at the end covers the altered log too: the run
  // may neither repair it nor add anything beside it.
  const testing::TreeSnapshot before = testing::snapshotTree(docked.root());
  EXPECT_EQ(docked.run(), 2);
  EXPECT_FALSE(fs::exists(docked.folder()));
  EXPECT_EQ(testing::snapshotTree(docked.root()), before);
}

// Unlike the evidence names, the cycle folder's parent exists beforehand, so the plant goes in
// before the run and the refusal comes with status 2.
TEST(PlantedFiles, DockedCycleFolderAndIdentityLog) {
  for (const Plant plant : kPlants) {
    SCOPED_TRACE(std::string("cycle folder, ") + testing::plantName(plant));
    DockedRun docked;
    const fs::path elsewhere = docked.root() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path target = plant == Plant::DanglingLink ? docked.root() / "missing" : elsewhere;
    plantBefore(docked.folder(), plant, target);
    EXPECT_EQ(docked.run(), 2);
    EXPECT_NE(docked.standardError().find("Unable to create a new private docked retrieval directory."),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(testing::plantIntact(docked.folder(), plant, target));
  }
  SCOPED_TRACE("identity log open to the group and others");
  // Only the mode changes: 0644 lets the group and others read the log, and that alone must be
  // enough to refuse it.
  expectIdentityLogRefused([](const fs::path& log) { ASSERT_EQ(::chmod(log.c_str(), 0644), 0); });
}

TEST(PlantedFiles, DockedIdentityLogOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // The -1 leaves the group as it is, so the owner is the only difference. Root can normally open
  // the file whoever owns it, so the refusal has to come from a check of the owner, not from a
  // failed open.
  expectIdentityLogRefused([](const fs::path& log) { ASSERT_EQ(::chown(log.c_str(), kOtherUser, -1), 0); });
}

// ---- private storage base and the receiver's lease ------------------------

struct LeaseTamper {
  const char* name;
  // Splits the rows between the two tests below, so that those without a change of owner also run
  // for ordinary users.
  bool needsRoot;
  // Plants or tampers under `data` ($XDG_DATA_HOME) after a first clean lease.
  std::function<void(const fs::path& data)> apply;
};

// Each row spoils one level of the path from base folder to lease folder to lock file and leaves
// the others as the first lease made them. Mode 0703, for example, keeps the owner's full access
// and adds write and search for others.
std::vector<LeaseTamper> leaseTampers() {
  // Static so that the lambdas can use it without a capture and it still exists when they are
  // called after this function returns.
  static const fs::path baseName(kPrivateStorageFolderName);
  return {
      {"base is a FIFO", false,
       [](const fs::path& data) {
         // The folder goes first, since mkfifo fails on a name in use. Mode 0700 gives access to
         // the owner alone, which leaves the file type as the thing to refuse.
         fs::remove_all(data / baseName);
         ASSERT_EQ(::mkfifo((data / baseName).c_str(), 0700), 0);
       }},
      {"base is a regular file", false,
       [](const fs::path& data) {
         fs::remove_all(data / baseName);
         testing::writeFile(data / baseName, "x");
       }},
      {"base writable by others", false,
       [](const fs::path& data) { ASSERT_EQ(::chmod((data / baseName).c_str(), 0703), 0); }},
      {"base owned by another user", true,
       [](const fs::path& data) { ASSERT_EQ(::chown((data / baseName).c_str(), kOtherUser, -1), 0); }},
      {"lease folder is a FIFO", false,
       [](const fs::path& data) {
         const fs::path lease = data / baseName / receiver::kReceiverLeaseFolderName;
         fs::remove_all(lease);
         ASSERT_EQ(::mkfifo(lease.c_str(), 0700), 0);
       }},
      {"lease folder owned by another user", true,
       [](const fs::path& data) {
         const fs::path lease = data / baseName / receiver::kReceiverLeaseFolderName;
         ASSERT_EQ(::chown(lease.c_str(), kOtherUser, -1), 0);
       }},
      {"lock is a FIFO", false,
       [](const fs::path& data) {
         const fs::path lock = data / baseName / receiver::kReceiverLeaseFolderName / receiver::kReceiverLockFileName;
         fs::remove(lock);
         ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
       }},
      {"lock is a dangling symbolic link", false,
       [](const fs::path& data) {
         const fs::path lock = data / baseName / receiver::kReceiverLeaseFolderName / receiver::kReceiverLockFileName;
         fs::remove(lock);
         // An open with O_CREAT that followed this link would create "never-created", which
         // expectLeaseRefused looks for.
         fs::create_symlink(data / "never-created", lock);
       }},
      {"lock owned by another user", true,
       [](const fs::path& data) {
         const fs::path lock = data / baseName / receiver::kReceiverLeaseFolderName / receiver::kReceiverLockFileName;
         ASSERT_EQ(::chown(lock.c_str(), kOtherUser, -1), 0);
       }},
  };
}

// Runs the rows whose needsRoot equals `asRoot`, each in its own folder. A failed ASSERT here
// leaves the helper and skips the remaining rows.
void expectLeaseRefused(bool asRoot) {
  for (const LeaseTamper& row : leaseTampers()) {
    if (row.needsRoot != asRoot) continue;
    SCOPED_TRACE(row.name);
    testing::TemporaryFolder folder;
    const fs::path data = folder / "data";
    fs::create_directory(data);
    const PrivateStorageEnvironment environment{data.string(), std::nullopt};
    // Creates the base, lease folder and lock that the row then alters, and shows that this
    // environment works untampered. The result is not kept, so the second attempt is not competing
    // with a lease the test still holds.
    ASSERT_TRUE(receiver::OstrelReceiverLease::acquireDefaultLease(environment, nullptr));
    row.apply(data);
    // Taken after the tampering: a refused attempt must not remove, replace or repair what it
    // found.
    const testing::TreeSnapshot before = testing::snapshotTree(folder.path());
    Error error;
    EXPECT_FALSE(receiver::OstrelReceiverLease::acquireDefaultLease(environment, &error));
    // The error must come from the lease code itself, not from some other layer that happened to
    // fail.
    EXPECT_EQ(error.domain, receiver::OstrelReceiverLeaseErrorDomain);
    EXPECT_EQ(testing::snapshotTree(folder.path()), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "never-created")));
  }
}

TEST(PlantedFiles, PrivateStorageBaseAndLeaseRefusePlantedThings) { expectLeaseRefused(false); }

TEST(PlantedFiles, PrivateStorageBaseAndLeaseOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // Runs the three rows that change an owner: base, lease folder and lock.
  expectLeaseRefused(true);
}

}  // namespace
}  // namespace ostrel
