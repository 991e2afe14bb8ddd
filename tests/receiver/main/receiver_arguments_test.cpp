/*
 * Pins how argument lists become invocations by parsing each row and comparing its one-line
 * description with the expected text. Rows use the default allow-list unless a test passes its
 * own, as the last one does to reach subcommands the default refuses. The tests for seconds and
 * registry identifiers call those parsers directly, then put the same refused strings into a whole
 * command line to show which refusal results.
 */
#include "receiver/main/receiver_arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/receiver/main/invocation_description.h"

namespace ostrel::receiver {
namespace {

// Makes a complete line in which only the two registry values vary. The order matters because the
// parser goes by position; the sensor serial sits at index 2, which a test below overwrites.
std::vector<std::string> linkInitialize(const std::string& dockRegistry, const std::string& sensorRegistry) {
  return {"link-initialize",
          "--sensor",
          "S1234567",
          "--dock-usb",
          "DU",
          "--sensor-usb",
          "SU",
          "--dock-address",
          "0A0B0C0D0E0F",
          "--sensor-address",
          "010203040506",
          "--dock-registry",
          dockRegistry,
          "--sensor-registry",
          sensorRegistry,
          "--private-log",
          "F"};
}

struct Row {
  std::vector<std::string> arguments;
  std::string expected;
};

void expectRows(const std::vector<Row>& rows, std::span<const std::string_view> allowList = kReceiverAllowList) {
  for (const Row& row : rows) {
    std::string joined;
    // Brackets keep the argument borders visible in a failure message: one argument "a b" shows as
    // [a b], two as [a][b], and an empty one as [].
    for (const auto& argument : row.arguments) joined += "[" + argument + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(describe(parseReceiverArguments(row.arguments, allowList)), row.expected);
  }
}

// A plain --wait comes out as wait=0, and the trial part appears only in the continuous rows, as 0
// or 1. The registry value "007" is read as 7, and the largest unsigned 64-bit value passes
// unchanged.
TEST(ReceiverArgumentsTest, AcceptedShapes) {
  expectRows({
      {{"verify-studio-parent"}, "verify"},
      {{"identity"}, "identity - lease"},
      {{"identity", "--private-log", "F"}, "identity F lease"},
      {{"download-last-docked", "/D", "--identity-log", "L", "--progress-json"},
       "download-last-docked /D L progress lease"},
      {{"download-last", "D", "--identity-log", "L", "--progress-json"}, "download-last D L progress lease"},
      {{"capture", "D", "--identity-log", "L", "--wait"}, "capture D L continuous=0 wait=0 lease"},
      {{"capture", "D", "--identity-log", "L", "--wait", "--progress-json"},
       "capture D L continuous=0 wait=0 progress lease"},
      {{"capture", "D", "--identity-log", "L", "--seconds", "2.5"}, "capture D L continuous=0 wait=2.5 lease"},
      {{"capture", "D", "--identity-log", "L", "--seconds", "600", "--progress-json"},
       "capture D L continuous=0 wait=600 progress lease"},
      {{"capture", "D", "--identity-log", "L", "--wait", "--progress-json", "--continuous"},
       "capture D L continuous=1 wait=0 progress lease trial=0"},
      {{"capture", "D", "--identity-log", "L", "--wait", "--progress-json", "--continuous",
        "--approved-tail-completion-trial"},
       "capture D L continuous=1 wait=0 progress lease trial=1"},
      {linkInitialize("007", "18446744073709551615"),
       "link-initialize S1234567 DU SU 0A0B0C0D0E0F 010203040506 7 18446744073709551615 F lease"},
      // Positions, not names: a value that looks like an option is a value.
      {{"capture", "--wait", "--identity-log", "--wait", "--wait"}, "capture --wait --wait continuous=0 wait=0 lease"},
  });
}

// The allow-list comes before the shape: "decode P E" is well formed in the diagnostic test yet is
// not allowed here, while a bare "capture" gets as far as usage. Names are case-sensitive, and
// verify-studio-parent is admitted only when it stands alone.
TEST(ReceiverArgumentsTest, RefusedAndMalformedCommandLines) {
  // Options have a fixed order, so --continuous before --progress-json is a usage error, and
  // download-last needs --progress-json. The byte 0xC3 opens a two-byte UTF-8 sequence, so it is
  // invalid at the end of a string or before "/".
  expectRows({
      {{}, "refused"},
      {{"verify-studio-parent", "x"}, "not-allowed"},
      {{"inspect"}, "not-allowed"},
      {{"status"}, "not-allowed"},
      {{"link-check", "--private-log", "F"}, "not-allowed"},
      {{"link-repair", "--sensor", "S", "--dock-usb", "U", "--sensor-usb", "V", "--dock-address", "A",
        "--sensor-address", "B", "--private-log", "F"},
       "not-allowed"},
      {{"decode", "P", "E"}, "not-allowed"},
      {{"verify-stream", "S"}, "not-allowed"},
      {{"Capture", "D", "--identity-log", "L", "--wait"}, "not-allowed"},
      {{"capture"}, "usage"},
      {{"identity", "--private-log"}, "usage"},
      {{"identity", "--private-log=F"}, "usage"},
      {{"capture", "D", "--identity-log", "L", "--wait", "--continuous", "--progress-json"}, "usage"},
      {{"capture", "D", "--identity-log", "L", "--continuous", "--wait", "--progress-json"}, "usage"},
      {{"download-last", "D", "--identity-log", "L"}, "usage"},
      {{"download-last-docked", "D", "--identity-log", "L", "--wait"}, "usage"},
      {{"capture", "D", "--identity-log", "L", "--wait", "--progress-json", "--continuous", "--approved"}, "usage"},
      {{"identity", "--private-log", "bad-\xff-utf8"}, "usage"},
      {{"capture", "D\xc3", "--identity-log", "L", "--wait"}, "usage"},
      // A continuous run's folder name must make cycle names; elsewhere in the
      // path, or in another argument, invalid UTF-8 is a plain usage error.
      {{"capture", "/s/D\xc3/", "--identity-log", "L", "--wait", "--progress-json", "--continuous"},
       "continuous-folder"},
      {{"capture", "/s\xc3/D", "--identity-log", "L", "--wait", "--progress-json", "--continuous"}, "usage"},
      {{"capture", "D", "--identity-log", "L\xc3", "--wait", "--progress-json", "--continuous"}, "usage"},
  });
}

TEST(ReceiverArgumentsTest, CaptureSecondsMustBeANumberFromOneTo600) {
  // Both ends of the range are included, and exponent form is read as a number: "1e2" is 100.
  for (const char* accepted : {"1", "600", "2.5", "1e2", "600.0"}) {
    SCOPED_TRACE(accepted);
    EXPECT_TRUE(parseCaptureSeconds(accepted));
  }
  // These lie outside the range, are not finite, or are not numbers from end to end. For nan, a
  // test such as `value < 1 || value > 600` isn't enough, since both comparisons are false.
  for (const char* refused : {"0", "0.999", "601", "600.001", "10s", "inf", "nan", "", "-5", "1 "}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(parseCaptureSeconds(refused));
    // The shape of the line is right apart from the value, so the result is the kind for bad
    // seconds and not plain usage.
    EXPECT_EQ(describe(parseReceiverArguments(std::vector<std::string>{"capture", "D", "--identity-log", "L",
                                                                       "--seconds", refused, "--progress-json"})),
              "bad-seconds");
  }
}

TEST(ReceiverArgumentsTest, RegistryEntryIdentifiers) {
  // Digits are read in base ten even with leading zeros, so "007" is not taken as octal.
  EXPECT_EQ(parseRegistryEntryID("007"), 7u);
  EXPECT_EQ(parseRegistryEntryID("18446744073709551615"), 18446744073709551615ull);
  // Zero is refused however many digits spell it. The value 18446744073709551616 is one more than
  // 64 bits can hold and must not wrap to 0. Signs and leading spaces are refused too, although
  // functions such as strtoull accept them.
  for (const char* refused :
       {"0", "000", "-1", "+5", " 5", "5 ", "", "18446744073709551616", "99999999999999999999", "0x10", "1.0"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(parseRegistryEntryID(refused));
    EXPECT_EQ(describe(parseReceiverArguments(linkInitialize(refused, "42"))), "silent-usage");
  }
  // Each value parses by itself, but the dock and the sensor may not share one registry
  // identifier.
  EXPECT_EQ(describe(parseReceiverArguments(linkInitialize("42", "42"))), "silent-usage");
  auto nonUTF8 = linkInitialize("1", "2");
  // The registry values 1 and 2 are valid and differ, so the invalid byte in the serial is what
  // causes the refusal. Here it gives the silent kind, whereas identity and capture give plain
  // usage.
  nonUTF8[2] = "S\xff";
  EXPECT_EQ(describe(parseReceiverArguments(nonUTF8)), "silent-usage");
}

// The six names refused earlier now reach their shape checks. The decode and verify-stream forms
// come out without a lease, and verify-stream takes an optional second path, shown as "-" when
// absent.
TEST(ReceiverArgumentsTest, DiagnosticShapesWhenAdmitted) {
  // The allow-list is the only gate in front of these shapes.
  constexpr std::array<std::string_view, 6> everything = {"inspect",     "status", "link-check",
                                                          "link-repair", "decode", "verify-stream"};
  std::vector<std::string> repair = {
      "link-repair", "--sensor",         "S", "--dock-usb",    "U", "--sensor-usb", "V", "--dock-address",
      "A",           "--sensor-address", "B", "--private-log", "F"};
  std::vector<std::string> badRepair = repair;
  // Index 10 holds the value of --sensor-address. The byte 0xFE never occurs in valid UTF-8.
  badRepair[10] = "\xfe";
  expectRows(
      {
          {{"inspect"}, "inspect lease"},
          {{"status"}, "status lease"},
          {{"link-check", "--private-log", "F"}, "link-check F lease"},
          {repair, "link-repair S B F lease"},
          {badRepair, "silent-usage"},
          {{"decode", "P", "E"}, "decode P E"},
          {{"verify-stream", "S"}, "verify-stream S -"},
          {{"verify-stream", "S", "X"}, "verify-stream S X"},
          {{"verify-stream"}, "usage"},
          {{"inspect", "now"}, "usage"},
      },
      everything);
}

}  // namespace
}  // namespace ostrel::receiver
