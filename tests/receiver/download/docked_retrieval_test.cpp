// download-last-docked against the simulated docked sensor on virtual time:
// what reaches the wire, the exit status, the committed folder and the
// manifest, for the happy path and each way the exchange can go wrong.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "imaging/delivery/manifest_rules.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/simulator/image_frame_encoder.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/usb/link_environment.h"
#include "protocol/progress_events.h"
#include "protocol/usb_identity.h"
#include "receiver/device/private_identity.h"
#include "receiver/download/docked_image_download.h"
#include "receiver/download/docked_retrieval.h"
#include "receiver/records/private_files.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/support/file_reading.h"

namespace ostrel::receiver {
namespace {

using sim::SimRole;

// Encoded once, on first use, and shared by the whole test program, so the bytes put into the
// sensor and the bytes compared with the received file are the same vector. A failed encoding
// yields an empty vector, not an error; SetUp checks for that, so a broken encoder stops each
// fixture test before it runs.
const std::vector<std::uint8_t>& storedPayload() {
  static const std::vector<std::uint8_t> payload = [] {
    Error error;
    auto encoded = fixtures::encodePayloadForImage(fixtures::gradientPhantom(), 0x0200, &error);
    return encoded ? encoded->payload : std::vector<std::uint8_t>();
  }();
  return payload;
}

// Runs `action` `delay` seconds after the image request reached the sensor.
void afterImageRequest(sim::SimulatedBus& bus, double delay, std::function<void(sim::SimulatedBus&)> action) {
  // There is no hook on the write itself, so this looks at the sensor's command list every 5 ms of
  // bus time and schedules itself again until 0x4D appears. The action therefore runs up to 5 ms
  // later than `delay` alone would give. If the request never goes out, the action never runs.
  bus.after(0.005, [delay, action](sim::SimulatedBus& later) {
    const std::vector<std::uint32_t> written = later.commandsWritten(SimRole::Sensor);
    if (std::find(written.begin(), written.end(), 0x4Du) != written.end()) {
      later.after(delay, action);
    } else {
      afterImageRequest(later, delay, action);
    }
  });
}

// Runs `action` now and then every `period` seconds, for as long as the bus lives.
void every(sim::SimulatedBus& bus, double period, std::function<void(sim::SimulatedBus&)> action) {
  // The first call comes one full period from now, and the next is scheduled after the action has
  // returned. There is no way to stop it: an action that has nothing left to do has to return
  // early by itself.
  bus.after(period, [period, action](sim::SimulatedBus& later) {
    action(later);
    every(later, period, action);
  });
}

// The stored image's stream on 0x82, opaque sequence words, with or without its terminal frame.
std::vector<std::uint8_t> dockedStream(bool terminal) {
  // Both variants carry the payload that storedPayload() gives, so a test using the stream without
  // its terminal frame differs from the happy path in the framing and not in the image.
  sim::ImageFrameEncoding encoding;
  encoding.opaqueSequence = true;
  encoding.includeTerminal = terminal;
  return sim::encodeImageStream(storedPayload(), encoding);
}

// The image's first frames come 0.05 s after the request.
constexpr double kWellIntoTheTransfer = 0.07;

// Fails the folder synchronisation that follows the manifest's rename.
struct FailingFolderSync final : FileOperations {
  // The flag goes up before the rename is attempted, and only for the exact final name. A rename
  // to manifest-uncommitted.json does not raise it. It is never lowered, so an object of this type
  // serves one run.
  int renameAtNoReplace(int fromFd, const char* from, int toFd, const char* to) override {
    if (std::string_view(to) == "manifest.json") manifestRenamed = true;
    return FileOperations::renameAtNoReplace(fromFd, from, toFd, to);
  }
  // fstat tells a folder from a regular file, because both arrive here as bare descriptors. Files
  // still sync normally, and so do folders before the manifest's rename. After it, each folder
  // sync fails as the system call would, with -1 and errno set to EIO.
  int fsync(int fd) override {
    struct stat status {};
    if (manifestRenamed && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      errno = EIO;
      return -1;
    }
    return FileOperations::fsync(fd);
  }
  bool manifestRenamed = false;
};

// Each test gets its own temporary root, but one test may call run() several times. The bus is
// then replaced, while the clock, the cancellation state and the folder carry over. A test that
// runs again must remove the folder first, since an existing one is refused with status 2 before
// the device is reached.
class DockedRetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ostrel-docked-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    // Named here but not created: the retrieval makes this folder itself and refuses one that is
    // already there.
    folder = root + "/cycle";
    identityLog = root + "/identity.json";
    ASSERT_FALSE(storedPayload().empty());
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // The old log is removed first so that repeated runs in one test each start from a fresh one. A
  // failed ASSERT in here leaves just this helper; the failure is recorded, but run() carries on.
  void writeIdentity(const std::string& usbSerial) {
    std::filesystem::remove(identityLog);
    ASSERT_TRUE(writePrivateJSONFile(makePrivateIdentityDocument("S0000001", usbSerial, "2026-01-01T00:00:00Z"),
                                     identityLog, nullptr));
  }

  // Runs the command over a fresh simulated pair holding the stored image.
  int run(const std::function<void(sim::SimulatedBus&)>& script = {}, FileOperations& files = systemFileOperations(),
          const std::string& usbSerial = "OSTSENSOR001", bool imageStored = true) {
    // The order matters: identity log, fresh bus, stored image, then the script, and the retrieval
    // last. Reply rules and faults are thus in place before the first read or write. The return
    // value is the command's exit status.
    writeIdentity(usbSerial);
    // Replacing the bus drops the previous run's command list and transcript, so whatever a test
    // reads afterwards belongs to its latest run. The fixture's clock is kept, and virtual time
    // goes on from where the last run left it.
    bus = sim::SimulatedBus::withVirtualTime(clock);
    if (imageStored) bus->storeImage(storedPayload());
    if (script) script(*bus);
    // The empty deleter leaves ownership with the fixture. The host and environment go away at the
    // end of run(), while `bus` stays alive for the test to inspect.
    std::shared_ptr<OstrelUSBHost> host =
        sim::makeSimulatedUSBHost(std::shared_ptr<sim::SimulatedBusPort>(bus.get(), [](sim::SimulatedBusPort*) {}));
    LKUSBEnvironment environment(host, [this] { return cancellation.recorded(); });
    return runDockedStoredImageRetrieval(folder, identityLog, environment, clock, context(files));
  }

  ReceiverRunContext context(FileOperations& files = systemFileOperations()) { return {files, progress, cancellation}; }

  std::vector<std::uint32_t> sensorCommands() const { return bus->commandsWritten(SimRole::Sensor); }
  bool exists(const char* name) const { return std::filesystem::exists(folder + "/" + name); }
  // A file that is missing or cannot be opened reads as an empty string without any failure here.
  // Tests that depend on presence ask exists() as well.
  std::string read(const char* name) const {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Json manifest(const char* name = "manifest.json") const { return Json::parse(read(name)); }

  std::string root, folder, identityLog;
  // The bus and the retrieval are driven by this one clock, which is how a test can pass through a
  // limit of 300 s without waiting for it.
  ManualClock clock;
  platform::CancellationSignal cancellation;
  ProgressSink progress;  // none unless a test asks for the lines
  std::unique_ptr<sim::SimulatedBus> bus;
};

TEST_F(DockedRetrievalTest, TheStoredImageIsReceivedAndCommittedWithItsEvidence) {
  EXPECT_EQ(run(), 0);
  // 0x3F reads the sensor's status and 0x4D asks for the image. The exact list also proves that
  // neither was sent twice.
  EXPECT_EQ(sensorCommands(), (std::vector<std::uint32_t>{0x3F, 0x4D}));
  EXPECT_TRUE(bus->violations().empty());
  // This is the name the manifest ends up under when the folder cannot be made durable, so it must
  // be absent after a good run.
  EXPECT_FALSE(exists("manifest-uncommitted.json"));
  const Json committed = manifest();
  EXPECT_EQ(committed["successful"], true);
  EXPECT_EQ(committed["outcome"], "complete");
  EXPECT_EQ(committed["evidencePersisted"], true);
  EXPECT_EQ(committed["usbIdleRestored"], true);
  EXPECT_EQ(committed["acceptanceEvidence"], "transport-write-and-complete-payload");
  EXPECT_EQ(committed["files"],
            (Json{"endpoint-81-stream.bin", "endpoint-82-stream.bin", "image-payload.bin", "events.jsonl"}));
  EXPECT_EQ(committed["device"]["dockUSBSerial"], "OSTDOCK00001");
  EXPECT_EQ(committed["error"], "");
  EXPECT_TRUE(storedImageTransportAccepted(committed, "docked-usb"));
  std::string serial;
  // The delivery side must accept the result too, not just the fields checked above. The serial it
  // hands back is the one writeIdentity() put into the log, which shows that the identity
  // travelled from the log into the manifest.
  EXPECT_TRUE(
      OstrelStudioManifestAllowsExperimentalCalibration(folder + "/image-payload.bin", storedPayload(), &serial));
  EXPECT_EQ(serial, "S0000001");
  const std::string payload = read("image-payload.bin");
  EXPECT_EQ(payload, std::string(storedPayload().begin(), storedPayload().end()));
  // The digests are recomputed from the files as read back from disk, so the manifest is held to
  // what was actually saved.
  EXPECT_EQ(committed["imagePayloadSha256"], lowercaseSHA256Hex(asBytes(payload)));
  EXPECT_EQ(committed["commandEndpointSha256"], lowercaseSHA256Hex(asBytes(read("endpoint-81-stream.bin"))));
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so this demands exactly
  // owner access and nothing more.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // The journal ends with the finished record of the run.
  const std::string events = read("events.jsonl");
  EXPECT_NE(events.find("\"event\":\"docked_memory_download_intention\""), std::string::npos);
  EXPECT_NE(events.find("\"event\":\"capture_finished\""), std::string::npos);
}

// Every case ends with status 7 and still commits a manifest. The `wire` column shows how far the
// exchange got: nothing sent, status only, or status and image request. Nothing may follow the
// failure, so a retry or a late request would show up as an extra command.
TEST_F(DockedRetrievalTest, FailuresOfTheExchangeKeepTheirEvidenceAndCommitAFailedManifest) {
  // The action lands 0.07 s after the request, about 0.02 s after the first image frames. That is
  // why the cases built with it expect saved image bytes.
  const auto duringReception = [](std::function<void(sim::SimulatedBus&)> action) {
    return [action](sim::SimulatedBus& device) { afterImageRequest(device, kWellIntoTheTransfer, action); };
  };
  // The time counts from when the script runs, before the retrieval starts; 0.001 s falls into the
  // first quiet check. Everything is captured by value because the injection happens after these
  // lambdas' own calls have returned.
  const auto sensorFrameAt = [](double at, std::uint32_t command, std::vector<std::uint8_t> payload) {
    return [=](sim::SimulatedBus& device) {
      device.after(at, [=](sim::SimulatedBus& later) { later.injectCommandFrame(SimRole::Sensor, command, payload); });
    };
  };
  sim::SimReplyRule staleStatus{.role = SimRole::Sensor, .command = 0x3F};
  // The first two bytes are the flags and the next two the errors, low byte first: 0x20, 0x00
  // gives 0x0020 and 0x00, 0x00 gives 0x0000, the values quoted in the expected message.
  staleStatus.payload = std::vector<std::uint8_t>{0x20, 0x00, 0x00, 0x00, 80, 0x1c, 0, 0, 0};
  sim::SimReplyRule duplicateReply{.role = SimRole::Sensor, .command = 0x4D, .duplicates = 1};
  sim::SimReplyRule noStatus{.role = SimRole::Sensor, .command = 0x3F, .withhold = true};
  // `wire` is the complete list of commands the sensor should have received, in order, and
  // `imageBytes` says whether the stream file of endpoint 0x82 should exist.
  struct Case {
    const char* name;
    std::function<void(sim::SimulatedBus&)> script;
    std::vector<std::uint32_t> wire;
    const char* error;
    bool imageBytes;
  };
  const std::vector<Case> cases = {
      {"a whole frame during the first quiet check",
       sensorFrameAt(0.001, 0x80, {}),
       {},
       "Unexpected or ambiguous response before docked retrieval.",
       false},
      {"part of a frame during the first quiet check",
       [sensorFrameAt](sim::SimulatedBus& device) {
         sensorFrameAt(0.001, 0x80, {})(device);
         // The whole frame is there, but the read times out after three of its bytes. The
         // retrieval sees activity it cannot parse as a frame, hence a different message from the
         // case above.
         device.addTransportFault({.role = SimRole::Sensor,
                                   .endpoint = 0x81,
                                   .kind = sim::SimTransportFaultKind::ReadTimeoutWithPartialData,
                                   .bytes = 3});
       },
       {},
       "Command activity preceded the stored-image request.",
       false},
      {"status without a stored image",
       [staleStatus](sim::SimulatedBus& device) { device.addReplyRule(staleStatus); },
       {0x3F},
       "Docked retrieval needs an idle stored image; unsupported sensor flags 0x0020, errors 0x0000.",
       false},
      {"no status reply",
       [noStatus](sim::SimulatedBus& device) { device.addReplyRule(noStatus); },
       {0x3F},
       "Docked sensor status was not received completely; no image request was sent.",
       false},
      {"duplicate request reply",
       [duplicateReply](sim::SimulatedBus& device) { device.addReplyRule(duplicateReply); },
       {0x3F, 0x4D},
       "Unexpected or duplicate stored-image reply; original bytes preserved.",
       false},
      {"an error word during reception",
       duringReception([](sim::SimulatedBus& later) {
         later.injectCommandFrame(SimRole::Sensor, 0xB1, {0x04, 0x00, 0x01, 0x00});
       }),
       {0x3F, 0x4D},
       "Sensor error or unexpected exposure during stored-image retrieval.",
       true},
      {"a notification during reception",
       duringReception([](sim::SimulatedBus& later) { later.injectCommandFrame(SimRole::Sensor, 0x80, {}); }),
       {0x3F, 0x4D},
       "Unexpected docked download notification; bytes preserved for review.",
       true},
      {"sensor lifted during reception",
       duringReception([](sim::SimulatedBus& later) { later.liftSensor(); }),
       // The next command read meets the vanished device before the identity guard does.
       {0x3F, 0x4D},
       "The USB device is no longer attached.",
       true},
      {"a status older than 3 s when the request is due",
       [](sim::SimulatedBus& device) {
         // The preflight's quiet check and status read pass; the host is then
         // held up for 3.5 s in the quiet check before the request.
         device.addTransportFault({.role = SimRole::Sensor,
                                   .endpoint = 0x81,
                                   .kind = sim::SimTransportFaultKind::ReadDelayed,
                                   .seconds = 3.5,
                                   .after = 2});
       },
       {0x3F},
       "Docked retrieval conditions changed before submission.",
       false},
      {"a failed request write",
       [](sim::SimulatedBus& device) {
         // The fault strikes the first write, which is the status command. A short write does not
         // count as a command received, so the expected list is empty, and it stays empty because
         // no second attempt is made.
         device.addTransportFault(
             {.role = SimRole::Sensor, .endpoint = 0x01, .kind = sim::SimTransportFaultKind::WriteShort, .bytes = 3});
       },
       {},
       "Request write failed or was short. It will not be retried.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would be refused with status 2 for an existing folder.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run(c.script), 7);
    EXPECT_EQ(sensorCommands(), c.wire);
    const Json committed = manifest();
    EXPECT_EQ(committed["successful"], false);
    EXPECT_EQ(committed["outcome"], "failed");
    EXPECT_EQ(committed["error"], c.error);
    EXPECT_EQ(committed["independentFailureDetected"], true);
    // After these failures the interface is not set back to its idle setting. Compare the last
    // part of AlternateSettingRefusals, where a complete download does lead to the attempt.
    EXPECT_EQ(committed["usbIdleRestoreAttempted"], false);
    EXPECT_EQ(exists("endpoint-82-stream.bin"), c.imageBytes);
    if (!c.imageBytes) {
      // With no image bytes there is no stream file, yet the manifest still carries a digest: that
      // of zero bytes.
      EXPECT_EQ(committed["endpointStreamSha256"], lowercaseSHA256Hex({}));
    }
    EXPECT_TRUE(exists("events.jsonl"));
  }
}

// The sensor below holds no image of its own: the test plays the stream on
// 0x82 itself after acknowledging the request.
TEST_F(DockedRetrievalTest, ReceptionEndsByGraceOrByItsTimeLimits) {
  sim::SimReplyRule accepted{.role = SimRole::Sensor, .command = 0x4D};
  accepted.payload = std::vector<std::uint8_t>{0x05};
  // The scripts below hold this by reference, so it has to live until the last run of the loop is
  // over.
  const std::vector<std::uint8_t> withoutTerminal = dockedStream(false);
  struct Case {
    const char* name;
    std::function<void(sim::SimulatedBus&)> stream;
    int status;
    const char* outcome;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"complete payload without a terminal frame",
       [&](sim::SimulatedBus& device) {
         // The whole payload arrives but nothing marks its end. Once the grace condition is met
         // the run counts as good, with status 0, and the outcome names the missing terminal
         // frame.
         afterImageRequest(device, 0.05,
                           [&](sim::SimulatedBus& later) { later.injectImageBytes(SimRole::Sensor, withoutTerminal); });
       },
       0, "complete_payload_missing_transport_terminal", ""},
      {"no new byte for 30 s",
       [&](sim::SimulatedBus& device) {
         afterImageRequest(device, 0.05, [&](sim::SimulatedBus& later) {
           // One piece of 4096 bytes and then silence, so the limit on time without a new byte is
           // what ends the run.
           later.injectImageBytes(SimRole::Sensor, {withoutTerminal.begin(), withoutTerminal.begin() + 4096});
         });
       },
       7, "failed", "Stored-image transfer stalled; partial bytes were preserved."},
      {"a trickle that outlasts 300 s",
       [&](sim::SimulatedBus& device) {
         afterImageRequest(device, 0.05, [&](sim::SimulatedBus& later) {
           // Each rescheduling copies the action, so the position is shared through a pointer; a
           // plain captured counter would not carry over from one copy to the next.
           auto offset = std::make_shared<std::size_t>(0);
           // A piece every 20 s stays inside the 30 s limit, so that limit never ends the run. In
           // 300 s about 15 pieces of 4 bytes arrive, some 60 bytes, far from completing a stream
           // of at least 4096.
           every(later, 20.0, [&, offset](sim::SimulatedBus& again) {
             if (*offset + 4 > withoutTerminal.size()) return;
             again.injectImageBytes(SimRole::Sensor,
                                    {withoutTerminal.begin() + static_cast<std::ptrdiff_t>(*offset),
                                     withoutTerminal.begin() + static_cast<std::ptrdiff_t>(*offset + 4)});
             *offset += 4;
           });
         });
       },
       7, "failed", "Stored-image transfer stalled; partial bytes were preserved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    // The clock is not reset between cases, so elapsed time has to be measured from each case's
    // own start.
    const double start = clock.monotonicSeconds();
    EXPECT_EQ(run(
                  [&](sim::SimulatedBus& device) {
                    device.addReplyRule(accepted);
                    c.stream(device);
                  },
                  systemFileOperations(), "OSTSENSOR001", false),
              c.status);
    const Json committed = manifest();
    EXPECT_EQ(committed["outcome"], c.outcome);
    EXPECT_EQ(committed["error"], c.error);
    EXPECT_EQ(committed["terminalSeen"], false);
    EXPECT_TRUE(exists("endpoint-82-stream.bin"));
    // Among these cases the grace condition is met exactly where the run succeeds.
    EXPECT_EQ(committed["payloadGraceSatisfied"], c.status == 0);
    // Both failing cases give the same message, so the elapsed time is what shows that the trickle
    // ran up to the overall limit and was not cut off earlier.
    if (std::string(c.name) == "a trickle that outlasts 300 s") {
      EXPECT_GE(clock.monotonicSeconds() - start, 300.0);
    }
  }
}

// The image itself arrives whole, but a command frame every 10 ms keeps the reply endpoint from
// falling quiet. These 0xB1 frames do not stop reception, unlike the one in the failure table; the
// run fails afterwards, in the drain. A complete payload is thus not enough for success.
TEST_F(DockedRetrievalTest, ADrainThatNeverGoesQuietFailsAfterItsReads) {
  EXPECT_EQ(run([](sim::SimulatedBus& device) {
              afterImageRequest(device, 0.01, [](sim::SimulatedBus& later) {
                every(later, 0.01, [](sim::SimulatedBus& again) {
                  again.injectCommandFrame(SimRole::Sensor, 0xB1, {0x24, 0x02, 0x00, 0x00});
                });
              });
            }),
            7);
  EXPECT_EQ(manifest()["error"], "Stored-image replies did not reach a complete quiet boundary; bytes preserved.");
  EXPECT_EQ(manifest()["payloadStructureComplete"], true);
}

TEST_F(DockedRetrievalTest, OnlyAnIdleStoredImageStatusLetsTheRequestOut) {
  // A null `error` means the message is not checked. `exposure` is expected just for 0x0225, which
  // differs from 0x0224 in its lowest bit.
  struct Case {
    std::uint16_t flags;
    std::uint16_t errors;
    bool requested;
    const char* error;
    bool exposure;
  };
  const std::vector<Case> cases = {
      {0x0004, 0x0000, true, nullptr, false},
      {0x0225, 0x0000, false,
       "Docked retrieval needs an idle stored image; unsupported sensor flags 0x0225, errors 0x0000.", true},
      {0x0224, 0x0001, false,
       "Docked retrieval needs an idle stored image; unsupported sensor flags 0x0224, errors 0x0001.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::filesystem::remove_all(folder);
    sim::SimReplyRule status{.role = SimRole::Sensor, .command = 0x3F};
    // Flags and errors go out low byte first: 0x0225 becomes 0x25, 0x02. The five bytes after them
    // are the same in each case, so the outcome depends on these two words alone.
    status.payload = std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.flags),
                                               static_cast<std::uint8_t>(c.flags >> 8),
                                               static_cast<std::uint8_t>(c.errors),
                                               static_cast<std::uint8_t>(c.errors >> 8),
                                               80,
                                               0x1c,
                                               0,
                                               0,
                                               0};
    run([&](sim::SimulatedBus& device) { device.addReplyRule(status); });
    // Two commands mean that the image request followed the status read; a refusal leaves the
    // status read alone.
    EXPECT_EQ(sensorCommands().size() == 2, c.requested);
    if (c.error != nullptr) {
      EXPECT_EQ(manifest()["error"], c.error);
    }
    EXPECT_EQ(manifest()["unexpectedExposureObserved"], c.exposure);
  }
}

// The lines go to the run's sink, each one the studio accepts, from the
// listening notice to the closing record that matches the manifest.
TEST_F(DockedRetrievalTest, ProgressLinesGoToTheRunsSink) {
  const std::string linesPath = root + "/progress.txt";
  UniqueFd lines(::open(linesPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(lines);
  // The sink has to be set before run(), which passes it on through context(). `lines` keeps
  // ownership of the descriptor and must stay open until the run is over.
  progress = ProgressSink(lines.get());
  ASSERT_EQ(run(), 0);

  std::vector<std::string> events;
  Json finished;
  std::istringstream text(testing::readWhole(linesPath));
  for (std::string line; std::getline(text, line);) {
    const protocol::ParsedProgressLine parsed = protocol::parseProgressLine(line);
    ASSERT_EQ(parsed.status, protocol::ProgressLineStatus::Accepted) << line;
    const std::string event = parsed.record["event"];
    // Neighbouring repeats collapse into one entry, as the number of progress lines is not the
    // point: started, progress, progress, finished becomes started, progress, finished. An event
    // returning after a different one is still listed, so the order is fully checked.
    if (events.empty() || events.back() != event) events.push_back(event);
    // Overwritten on each line, so after the loop it holds the last record, which the list below
    // requires to be capture_finished.
    finished = parsed.record;
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"receiver_listening", "stored_image_download_requested", "image_transfer_started",
                                      "image_transfer_progress", "image_payload_candidate", "capture_finished"}));
  EXPECT_EQ(finished["outcome"], manifest()["outcome"]);
  EXPECT_EQ(finished["evidencePersisted"], true);
}

TEST(DockedImageDownloadTest, RefusesAnInexactSerialAndASecondRun) {
  ManualClock clock;
  // The accepted form elsewhere in these tests is S0000001, an S and seven digits. These break it
  // one way each: wrong letter, a letter among the digits, eight digits, six digits.
  for (const char* serial : {"X0000001", "S000000A", "S00000001", "S000001"}) {
    OstrelDockedImageDownload download(
        nullptr, nullptr, nullptr, nullptr, serial, nullptr, [] { return true; }, [] { return false; }, {}, clock);
    const OstrelDockedImageDownloadResult result = download.run();
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, 1);
    EXPECT_EQ(result.failure->message, "Docked retrieval requires exact sensor identity and an owned USB interface.");
    EXPECT_FALSE(result.requestAttempted);
    // The object is spent by the first call to run(), even though that call was refused before any
    // request was attempted. A new attempt needs a new object.
    const OstrelDockedImageDownloadResult again = download.run();
    ASSERT_TRUE(again.failure);
    EXPECT_EQ(again.failure->message, "This stored-image operation has already been used.");
  }
}

TEST_F(DockedRetrievalTest, AlternateSettingRefusals) {
  const sim::SimTransportFault refusal{.role = SimRole::Sensor,
                                       .endpoint = sim::kControlEndpoint,
                                       .kind = sim::SimTransportFaultKind::AlternateSettingRefused};
  // Setting 1 refused: nothing is sent.
  EXPECT_EQ(run([&](sim::SimulatedBus& device) { device.addTransportFault(refusal); }), 7);
  EXPECT_TRUE(bus->commandsWritten().empty());
  EXPECT_EQ(manifest()["usbIdleRestoreAttempted"], false);
  // Setting 0 refused after a good download (the choice of setting 1 passes):
  // the image is kept, the run is not successful.
  std::filesystem::remove_all(folder);
  sim::SimTransportFault afterTheDownload = refusal;
  // One setting change is let through, the choice of setting 1, so the refusal meets the return to
  // setting 0.
  afterTheDownload.after = 1;
  EXPECT_EQ(run([&](sim::SimulatedBus& device) { device.addTransportFault(afterTheDownload); }), 7);
  const Json committed = manifest();
  // The attempt and its result are separate fields: here the attempt was made and did not succeed,
  // while in the first half it was never made.
  EXPECT_EQ(committed["usbIdleRestoreAttempted"], true);
  EXPECT_EQ(committed["usbIdleRestored"], false);
  EXPECT_EQ(committed["successful"], false);
  EXPECT_EQ(committed["payloadStructureComplete"], true);
  EXPECT_TRUE(exists("image-payload.bin"));
}

// The simulated sensor is the usual one; it is the identity log that names another serial. Unlike
// the refusals with status 2, this one still leaves a committed manifest that states the reason.
TEST_F(DockedRetrievalTest, ASensorOtherThanTheIdentifiedOneIsNeverTouched) {
  EXPECT_EQ(run({}, systemFileOperations(), "OSTSENSOR002"), 7);
  EXPECT_TRUE(bus->commandsWritten().empty());
  const Json committed = manifest();
  EXPECT_EQ(committed["error"], "One connected dock and its matching seated sensor are required.");
  EXPECT_EQ(committed["outcome"], "failed");
}

TEST_F(DockedRetrievalTest, RefusedBeforeAnyDeviceAccess) {
  // A valid log comes first, so that the first two refusals can be put down to the folder argument
  // alone.
  writeIdentity("OSTSENSOR001");
  ManualClock unused;
  bus = sim::SimulatedBus::withVirtualTime(unused);
  std::shared_ptr<OstrelUSBHost> host =
      sim::makeSimulatedUSBHost(std::shared_ptr<sim::SimulatedBusPort>(bus.get(), [](sim::SimulatedBusPort*) {}));
  LKUSBEnvironment environment(host, [] { return false; });
  EXPECT_EQ(runDockedStoredImageRetrieval("relative/cycle", identityLog, environment, clock, context()), 2);
  // The folder now exists with the right mode and is still refused. It also stays as it was: no
  // journal is started in it.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(runDockedStoredImageRetrieval(folder, identityLog, environment, clock, context()), 2);
  EXPECT_FALSE(exists("events.jsonl"));
  // Group read access is enough to have the identity log refused. The call below uses a new
  // absolute path, so the log's mode is the one thing left to object to, and the folder must not
  // have been created.
  ASSERT_EQ(::chmod(identityLog.c_str(), 0640), 0);
  EXPECT_EQ(runDockedStoredImageRetrieval(root + "/other", identityLog, environment, clock, context()), 2);
  EXPECT_FALSE(std::filesystem::exists(root + "/other"));
  EXPECT_TRUE(bus->transcript().empty());
}

TEST_F(DockedRetrievalTest, SIGTERMDuringReceptionEndsInOrderWithTheEvidenceSaved) {
  EXPECT_EQ(run([this](sim::SimulatedBus& device) {
              // The signal is recorded directly in the cancellation object that the environment
              // polls; no real signal is sent to the test process. Status 143 is 128 plus 15, the
              // number of SIGTERM.
              afterImageRequest(device, kWellIntoTheTransfer,
                                [this](sim::SimulatedBus&) { cancellation.record(SIGTERM); });
            }),
            143);
  EXPECT_EQ(sensorCommands(), (std::vector<std::uint32_t>{0x3F, 0x4D}));
  const Json committed = manifest();
  EXPECT_EQ(committed["outcome"], "cancelled");
  EXPECT_EQ(committed["cancelled"], true);
  EXPECT_EQ(committed["error"], "Docked memory retrieval was cancelled.");
  EXPECT_TRUE(exists("endpoint-82-stream.bin"));
}

TEST_F(DockedRetrievalTest, AFolderThatCannotBeMadeDurableTakesTheManifestBack) {
  FailingFolderSync files;
  // The manifest's rename itself succeeds and the folder sync after it fails. The final name must
  // then be gone again, because readers take its presence as the sign of a committed run.
  EXPECT_EQ(run({}, files), 5);
  EXPECT_FALSE(exists("manifest.json"));
  const Json uncommitted = manifest("manifest-uncommitted.json");
  // The same four files as in a successful run are still listed, so the evidence stays described
  // under the uncommitted name.
  EXPECT_EQ(uncommitted["files"].size(), 4u);
}

}  // namespace
}  // namespace ostrel::receiver
