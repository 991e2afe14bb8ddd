// Every command line the shared builder makes is one the receiver's own
// argument parser accepts as the invocation the builder meant.
#include "protocol/receiver_command_line.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/main/receiver_arguments.h"
#include "tests/receiver/main/invocation_description.h"

namespace ostrel::receiver {
namespace {

using namespace protocol;

// Every subcommand, so that the diagnostic shapes parse too.
constexpr std::array<std::string_view, 12> kEverything = {
    subcommand::kIdentity,       subcommand::kCapture,    subcommand::kDownloadLast, subcommand::kDownloadLastDocked,
    subcommand::kLinkInitialize, subcommand::kLinkRepair, subcommand::kLinkCheck,    subcommand::kInspect,
    subcommand::kStatus,         subcommand::kDecode,     subcommand::kVerifyStream, subcommand::kVerifyStudioParent};

// The values stand in the order in which the link-initialize row prints them: sensor serial, dock
// and sensor USB serials, dock address, sensor address. All five differ, so swapping two of them
// would change that row's text.
const LinkPair kPair{"S1234567", "DU", "SU", "0A0B0C0D0E0F", "010203040506"};

// Each line goes from the builder through the parser to a text spelled out here. Builder and
// parser therefore can't merely agree with each other: if both exchanged the folder and the log
// path, for example, the description would still have to match the expected order.
TEST(ReceiverCommandLineTest, BuiltLinesParseToTheIntendedInvocation) {
  struct Row {
    const char* name;
    ReceiverCommandLine line;
    std::string expected;
  };
  // Without options a capture waits and reports no progress. The continuous and download-last
  // builders yield progress without being asked for it, because the parser refuses those commands
  // when --progress-json is missing. The second registry value is the largest that fits in 64
  // bits.
  const std::vector<Row> rows = {
      {"verify parent", verifyStudioParentCommandLine(), "verify"},
      {"identity", identityCommandLine(), "identity - lease"},
      {"identity with document", identityCommandLine("/s/identity.json"), "identity /s/identity.json lease"},
      {"capture waiting", captureCommandLine("D", "L"), "capture D L continuous=0 wait=0 lease"},
      {"capture waiting with progress", captureCommandLine("D", "L", {.progress = true}),
       "capture D L continuous=0 wait=0 progress lease"},
      {"capture timed", captureCommandLine("D", "L", {.hostWaitSeconds = 2.5}),
       "capture D L continuous=0 wait=2.5 lease"},
      {"capture timed with progress", captureCommandLine("D", "L", {.hostWaitSeconds = 600, .progress = true}),
       "capture D L continuous=0 wait=600 progress lease"},
      {"continuous capture", continuousCaptureCommandLine("/s/capture", "/s/identity.json"),
       "capture /s/capture /s/identity.json continuous=1 wait=0 progress lease trial=0"},
      {"continuous capture with trial", continuousCaptureCommandLine("/s/capture", "/s/identity.json", true),
       "capture /s/capture /s/identity.json continuous=1 wait=0 progress lease trial=1"},
      {"download last", downloadLastCommandLine("D", "L"), "download-last D L progress lease"},
      {"download last docked", downloadLastDockedCommandLine("/D", "L"), "download-last-docked /D L progress lease"},
      {"link initialize", linkInitializeCommandLine(kPair, 7, 18446744073709551615ull, "F"),
       "link-initialize S1234567 DU SU 0A0B0C0D0E0F 010203040506 7 18446744073709551615 F lease"},
      {"link repair", linkRepairCommandLine(kPair, "F"), "link-repair S1234567 010203040506 F lease"},
      {"link check", linkCheckCommandLine("F"), "link-check F lease"},
      {"inspect", inspectCommandLine(), "inspect lease"},
      {"status", statusCommandLine(), "status lease"},
      {"decode", decodeCommandLine("P", "E"), "decode P E"},
      {"verify stream", verifyStreamCommandLine("S"), "verify-stream S -"},
      {"verify stream against a payload", verifyStreamCommandLine("S", "X"), "verify-stream S X"},
      // Values that look like options stay values: the receiver reads positions.
      {"values that look like flags", captureCommandLine("--wait", "--progress-json"),
       "capture --wait --progress-json continuous=0 wait=0 lease"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The full list is needed here: under the default one, link-repair, link-check, inspect,
    // status, decode and verify-stream would all come out as "not-allowed".
    EXPECT_EQ(describe(parseReceiverArguments(row.line, kEverything)), row.expected);
  }
}

// The wait travels as text, so the builder must write enough digits to restore the same double.
// The value 1.0000000000000002 is the next double after 1 and needs 17 significant digits; with
// fewer it would come back as 1.
TEST(ReceiverCommandLineTest, SecondsSurviveTheTextExactly) {
  for (const double seconds : {1.0, 1.0000000000000002, 2.5, 123.456789, 599.9999999, 600.0}) {
    SCOPED_TRACE(seconds);
    const ReceiverCommandLine line = captureCommandLine("D", "L", {.hostWaitSeconds = seconds});
    // The default allow-list is enough, as it admits capture.
    const ReceiverInvocation invocation = parseReceiverArguments(line);
    // This has to stop the test on failure, because std::get below throws when the variant holds
    // another type.
    ASSERT_EQ(invocation.kind, ReceiverInvocation::Kind::Command);
    // The comparison is exact, with no tolerance, and reads the field itself because describe()
    // would round it to six digits.
    EXPECT_EQ(std::get<CaptureArguments>(invocation.command).hostWaitSeconds, seconds);
  }
}

}  // namespace
}  // namespace ostrel::receiver
