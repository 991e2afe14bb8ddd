// The link-initialize and link-repair runners: the journal file the studio
// checks, the summary line, exit statuses and signals.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "receiver/link/link_runner.h"
#include "tests/receiver/link/link_test_support.h"

namespace ostrel::receiver::testing {
namespace {

// Each test gets a private folder and a default journal path, and run() leaves the parsed summary
// line behind for the checks. Tests that need a second journal change path before calling run()
// again.
class LinkRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-link-run-XXXXXX";
    // The folder's 0700 mode is a precondition: the runner refuses to create its journal in a more
    // open one.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    path = folder + "/link-initialize.jsonl";
  }
  void TearDown() override {
    if (output != nullptr) std::fclose(output);
    std::filesystem::remove_all(folder);
  }

  // Runs the outer runner over `bench`; the summary line lands in `summary`.
  int run(LinkBench& bench, const Json& identity, bool initialization) {
    output = std::tmpfile();
    const int status = runLinkToolUnderSignals(
        path, identity, initialization,
        [&bench](OstrelLinkCancellation cancellation) -> std::unique_ptr<OstrelLinkCheckEnvironment> {
          // The runner supplies the cancellation, so a signal it catches is seen by the
          // environment and by each guard that asks it.
          return std::make_unique<LKUSBEnvironment>(bench.host, std::move(cancellation));
        },
        output);
    // A stdio stream needs a reposition between writing and reading, so this does more than go
    // back to the start.
    std::rewind(output);
    char line[16384] = {};
    summaryText = std::fgets(line, sizeof line, output) ? line : "";
    // Drops the newline before the strict parse. If nothing was written, the size minus one wraps
    // around and substr still returns an empty string. Text that does not parse leaves a null
    // summary, and the field checks then fail.
    summary = parseStrictJSON(summaryText.substr(0, summaryText.size() - 1), {}, nullptr).value_or(Json());
    return status;
  }

  // Splits the file into lines. One that lacks its newline comes back marked, so a torn last
  // record is visible.
  std::vector<std::string> journal() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return journalLines(text.str());
  }

  std::string folder;
  std::string path;
  std::FILE* output = nullptr;
  std::string summaryText;
  Json summary;
};

TEST_F(LinkRunnerTest, SuccessfulInitializationsLeaveAJournalTheStudioAccepts) {
  for (const bool alreadyPaired : {true, false}) {
    SCOPED_TRACE(alreadyPaired);
    sim::SimBusConfig config;
    if (!alreadyPaired) config.dock.peerAddress = {};
    LinkBench bench(config);
    const Json identity = initializationIdentity(*bench.bus);
    // An existing file is refused, so each pass needs its own name.
    path = folder + (alreadyPaired ? "/matched.jsonl" : "/paired.jsonl");
    EXPECT_EQ(run(bench, identity, true), 0);
    // An empty verdict means that the studio's check found nothing to object to.
    EXPECT_EQ(studioJournalVerdict(journal(), identity), "");
    EXPECT_EQ(summaryText.back(), '\n');
    EXPECT_EQ(summary["successful"], true);
    EXPECT_EQ(summary["privateLogWritten"], true);
    EXPECT_EQ(summary["alreadyMatched"], alreadyPaired);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The runner has to keep the private mode as well, not just the function that creates the
    // file.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

TEST_F(LinkRunnerTest, EveryJournalHasExactlyTheRecordsAndFieldsTheStudioChecks) {
  LinkBench bench;
  // A dock that never answers 0x47 yields a journal with both validated and failed exchanges,
  // which exercises more record shapes than a run without errors.
  bench.bus->addReplyRule(sim::SimReplyRule{.role = sim::SimRole::Dock, .command = 0x47, .withhold = true});
  const Json identity = initializationIdentity(*bench.bus);
  EXPECT_EQ(run(bench, identity, true), 1);
  const std::vector<std::string> lines = journal();
  // The only objection is to the result itself: even a failed run must leave well-formed records.
  EXPECT_EQ(studioJournalVerdict(lines, identity), "result: successful");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Json record = Json::parse(lines[i]);
    EXPECT_EQ(record["sequence"], i);
    EXPECT_EQ(record["sensorSerial"], "S0000001");
    EXPECT_EQ(record["timestampUTC"].get<std::string>().size(), 20u);
    const std::string event = record["event"];
    std::vector<std::string> keys;
    // Json objects iterate in key order, so keys is already sorted, and expected is sorted before
    // the comparison. An extra field fails just as a missing one does.
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // Fields common to every record; the branches below add those of each event.
    std::vector<std::string> expected = {"event", "sensorSerial", "sequence", "timestampUTC"};
    if (event == "link_initialization_started") {
      expected.insert(expected.end(),
                      {"establishesReady", "expectedIdentity", "firmwareCalibrationEraseExposureCommandsPermitted"});
      EXPECT_EQ(record["expectedIdentity"], identity);
    } else if (event == "initial_identity") {
      expected.push_back("identity");
    } else if (event == "io") {
      expected.insert(expected.end(),
                      {"bytesHex", "command", "deviceIndex", "direction", "reportedBytes", "successful"});
      // The two error fields appear together or not at all. A record with an errorCode but no
      // errorDomain fails the comparison.
      if (record.contains("errorDomain")) expected.insert(expected.end(), {"errorCode", "errorDomain"});
    } else if (event == "command_intention") {
      expected.insert(expected.end(), {"bytesHex", "command", "deviceIndex", "mutating", "uncertainIfInterrupted"});
    } else if (event == "command_validated") {
      expected.insert(expected.end(), {"command", "deviceIndex", "payloadHex"});
    } else if (event == "link_initialization_finished") {
      expected.push_back("result");
      std::vector<std::string> resultKeys;
      for (const auto& [key, value] : record["result"].items()) resultKeys.push_back(key);
      EXPECT_EQ(resultKeys,
                (std::vector<std::string>{"alreadyMatched", "dockPeerReadback", "establishesReady", "failure",
                                          "initializationAccepted", "mutationsAttempted", "operation",
                                          "pairingCommandsAcknowledged", "partialPairingPossible", "schemaVersion",
                                          "sensorPeerReadbackVerified", "successful"}));
      EXPECT_EQ(record["result"]["failure"], "reply_incomplete_no_retry");
    } else {
      // A new event name has to be added here with its fields before this test passes.
      ADD_FAILURE() << "unexpected event " << event;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected) << event;
  }
}

TEST_F(LinkRunnerTest, RefusalsBeforeAnyTrafficLeaveNoFileAndTheDefaultSummary) {
  LinkBench bench;
  Json identity = initializationIdentity(*bench.bus);
  // Well formed, but naming a sensor that is not on the bus.
  identity["sensorSerial"] = "S0000002";
  EXPECT_EQ(run(bench, identity, true), 1);
  // The identity is compared before the file is created, so a refusal leaves nothing that would
  // block a later run on the same path.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Compared as text, which also fixes the key order. There is no failure field, because the
  // procedure never ran to give one.
  EXPECT_EQ(summaryText,
            "{\"establishesReady\":false,\"initializationAccepted\":false,\"operation\":\"docked-link-initialization\","
            "\"privateLogWritten\":false,\"schemaVersion\":1,\"successful\":false}\n");

  // An existing file is left untouched and nothing is sent.
  { std::ofstream(path) << "kept"; }
  EXPECT_EQ(run(bench, initializationIdentity(*bench.bus), true), 1);
  // The file had no newline and still has none, so not a single byte was added.
  EXPECT_EQ(journal(), std::vector<std::string>{"kept<no newline>"});
  EXPECT_TRUE(bench.wire().empty());

  // Group access to the folder is enough for a refusal, even though the file itself would be
  // private.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  path = folder + "/other.jsonl";
  EXPECT_EQ(run(bench, initializationIdentity(*bench.bus), true), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

TEST_F(LinkRunnerTest, RepairRunsForTheExactApprovedPairOnly) {
  LinkBench bench;
  EXPECT_EQ(run(bench, approvedPair(), false), 0);
  EXPECT_EQ(summary["operation"], "controlled-link-repair");
  // Repair journals use their own event names, so they cannot be taken for initialization
  // journals.
  EXPECT_EQ(Json::parse(journal().front())["event"], "repair_started");
  EXPECT_EQ(Json::parse(journal().back())["event"], "repair_finished");
  // A fresh path makes sure that the next refusal comes from the identity and not from an existing
  // file.
  path = folder + "/second.jsonl";
  EXPECT_EQ(run(bench, initializationIdentity(*bench.bus), false), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LinkRunnerTest, ASignalDuringPairingEndsWithItsStatusAndACancelledRecordAfterTheFinish) {
  sim::SimBusConfig config;
  config.dock.peerAddress = {};
  LinkBench bench(config);
  // The signal arrives in the middle of the pairing sequence.
  bench.bus->after(0.5, [](sim::SimulatedBus&) { ::raise(SIGTERM); });
  const Json identity = initializationIdentity(*bench.bus);
  // 128 plus SIGTERM's number, 15, following the shell convention for a process ended by a signal.
  EXPECT_EQ(run(bench, identity, true), 143);
  EXPECT_EQ(summary["failure"], "cancelled");
  EXPECT_EQ(summary["successful"], false);
  const std::vector<std::string> lines = journal();
  ASSERT_GE(lines.size(), 2u);
  // The finish record is still written after the signal, and the cancelled record follows it. A
  // reader that looks only at the last line would miss the finish.
  EXPECT_EQ(Json::parse(lines[lines.size() - 2])["event"], "link_initialization_finished");
  EXPECT_EQ(Json::parse(lines.back())["event"], "link_initialization_cancelled");
  // A cancelled run must not pass for an accepted initialization.
  EXPECT_NE(studioJournalVerdict(lines, identity), "");
  // The handlers are restored: the default action is back.
  struct sigaction current {};
  ::sigaction(SIGTERM, nullptr, &current);
  // Tests share one process, so a handler left installed would catch signals meant for later code.
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(LinkRunnerTest, ASummaryThatCannotBeWrittenFailsTheRun) {
  LinkBench bench;
  // Opening succeeds and buffered writes can appear to work; the error shows only once the buffer
  // is flushed. The runner has to notice that to return 1.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const int status = runLinkToolUnderSignals(
      path, initializationIdentity(*bench.bus), true,
      [&bench](OstrelLinkCancellation cancellation) -> std::unique_ptr<OstrelLinkCheckEnvironment> {
        return std::make_unique<LKUSBEnvironment>(bench.host, std::move(cancellation));
      },
      full);
  std::fclose(full);
  EXPECT_EQ(status, 1);
  // The journal is a separate file and is complete. The pair was linked, but a caller that gets no
  // summary must still see a failure.
  EXPECT_EQ(studioJournalVerdict(journal(), initializationIdentity(*bench.bus)), "");
}

}  // namespace
}  // namespace ostrel::receiver::testing
