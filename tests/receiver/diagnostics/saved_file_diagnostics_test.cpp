// decode and verify-stream on saved files: a synthetic payload from the
// payload encoder, cut into image-endpoint frames here.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/diagnostics/payload_decode.h"
#include "receiver/diagnostics/stream_verification.h"
#include "receiver/main/receiver_arguments.h"
#include "receiver/main/receiver_dispatch.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::receiver {
namespace {

using ostrel::testing::TemporaryFolder;

// Runs the saved-stream check and the saved-payload decode on files in a temporary folder and
// compares status, message and report. One encoded payload serves the whole suite: a test copies
// it, wraps it with frameStream or damages it, writes the bytes with save and hands over the path.
// The expected status tells the failures apart: 2 for a file that cannot be read, 3 for a stream
// that fails validation, 4 for a payload that differs or does not decode, 5 for a failed export.
// The last test goes through argument parsing and dispatch instead of calling the check directly.
constexpr std::size_t kFramePayload = 244;

// Least significant byte first: 0x12345678 is appended as 78 56 34 12. Both words of a frame
// header go through here, which makes a header 8 bytes long.
void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The payload as image-endpoint frames (sequence, length, bytes), then the
// terminal frame when asked for.
std::vector<std::uint8_t> frameStream(const std::vector<std::uint8_t>& payload, bool withTerminal) {
  std::vector<std::uint8_t> stream;
  std::uint32_t sequence = 0;
  for (std::size_t offset = 0; offset < payload.size(); offset += kFramePayload) {
    // The last frame is shorter when the size is not a multiple of kFramePayload: 500 bytes become
    // frames of 244, 244 and 12.
    const std::size_t length = std::min(kFramePayload, payload.size() - offset);
    appendLE32(stream, sequence++);
    appendLE32(stream, static_cast<std::uint32_t>(length));
    stream.insert(stream.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                  payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  // The terminal frame is a bare header with both words zero. It does not take the next sequence
  // number.
  if (withTerminal) {
    appendLE32(stream, 0);
    appendLE32(stream, 0);
  }
  return stream;
}

// Opening without append truncates, so saving the same name twice replaces the file. The stream is
// flushed and closed when `out` goes out of scope, before the caller passes the path on.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class SavedFileDiagnostics : public ::testing::Test {
 protected:
  // Encoding happens once and the result is kept in a static, because gtest builds a new fixture
  // object for each test and an ordinary member would not outlive one.
  static void SetUpTestSuite() {
    Error error;
    auto encoding = fixtures::encodePayloadForImage(fixtures::gradientPhantom(), 300, &error);
    ASSERT_TRUE(encoding) << error.debugString();
    payload_ = new std::vector<std::uint8_t>(std::move(encoding->payload));
  }
  static void TearDownTestSuite() {
    delete payload_;
    payload_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences payload_. The
  // reference is const, so a test that wants damaged bytes must copy them first and cannot disturb
  // the tests that follow.
  static const std::vector<std::uint8_t>& payload() { return *payload_; }

  std::string save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (folder / name).string();
    writeFile(path, bytes);
    return path;
  }

  // Belongs to one fixture object, so each test has its own folder and names such as payload.bin
  // can recur across tests.
  TemporaryFolder folder;

 private:
  static inline std::vector<std::uint8_t>* payload_ = nullptr;
};

// A missing terminal frame is not a failure: the status stays 0 and only the outcome text and
// terminalSeen change. Whether an expected payload is given has no effect on the outcome text.
TEST_F(SavedFileDiagnostics, VerifyStreamAcceptsCompleteStreams) {
  const std::string expected = save("payload.bin", payload());
  struct Case {
    const char* name;
    bool withTerminal;
    bool compare;
    const char* outcome;
  };
  for (const Case& c :
       {Case{"terminal, compared", true, true, "complete"}, Case{"terminal, not compared", true, false, "complete"},
        Case{"no terminal, compared", false, true, "complete_payload_missing_transport_terminal"},
        Case{"no terminal, not compared", false, false, "complete_payload_missing_transport_terminal"}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> stream = frameStream(payload(), c.withTerminal);
    // The compared and the uncompared case with the same terminal setting share a file name; the
    // second save rewrites identical bytes.
    const std::string streamPath = save(std::string("stream-") + (c.withTerminal ? "t" : "n") + ".bin", stream);
    const DiagnosticOutcome outcome =
        OstrelVerifySavedStream(streamPath, c.compare ? std::optional<std::string>(expected) : std::nullopt);
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    ASSERT_TRUE(outcome.report);
    const Json& report = *outcome.report;
    EXPECT_EQ(report["operation"], "device-free-image-stream-validation");
    EXPECT_EQ(report["outcome"], c.outcome);
    EXPECT_EQ(report["terminalSeen"], c.withTerminal);
    // inputBytes counts the headers and the terminal frame, payloadBytes only what the frames
    // carry. A 245-byte payload with a terminal would give 245 + 2 * 8 + 8 = 269 input bytes.
    EXPECT_EQ(report["inputBytes"], stream.size());
    EXPECT_EQ(report["payloadBytes"], payload().size());
    // Division rounded up, so a short last frame counts: 244 bytes give 487 / 244 = 1, and 245
    // bytes give 488 / 244 = 2. The terminal frame is not counted.
    EXPECT_EQ(report["dataFrameCount"], (payload().size() + kFramePayload - 1) / kFramePayload);
    EXPECT_EQ(report["payloadStructureComplete"], true);
    EXPECT_EQ(report["expectedPayloadCompared"], c.compare);
    // Only a comparison that was made can have matched.
    EXPECT_EQ(report["expectedPayloadMatched"], c.compare);
  }
}

TEST_F(SavedFileDiagnostics, VerifyStreamRefusals) {
  const std::vector<std::uint8_t> good = frameStream(payload(), true);

  std::vector<std::uint8_t> gap = good;
  // The first frame fills bytes 0 to 251 (8 of header, 244 of payload), so byte 252 is the low
  // byte of the next sequence word, which held 1.
  gap[kFramePayload + 8] = 5;  // the second frame's sequence becomes 5

  // The whole payload, then half a frame header: not just a missing terminal.
  std::vector<std::uint8_t> cutHeader = frameStream(payload(), false);
  cutHeader.insert(cutHeader.end(), {0, 0, 0, 0});

  // Same length with one bit changed in the last byte. The stream saved beside it is intact, so
  // only the final comparison can fail, hence status 4 and not 3.
  std::vector<std::uint8_t> otherPayload = payload();
  otherPayload[otherPayload.size() - 1] ^= 0x01;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::optional<std::vector<std::uint8_t>> expected;
    int status;
    std::string messagePrefix;
  };
  // The 4880 bytes are exactly 20 full frames, so that stream is well framed and fails only
  // because the payload is incomplete. The one-byte stream also ends inside a frame header, yet
  // the payload failure is the one reported; the transport message appears once the payload is
  // whole, as in the cut-header case. The constant 4880 has to stay a multiple of kFramePayload
  // for the framing to end on a full frame.
  const std::vector<Case> cases = {
      {"one byte", {0x00}, std::nullopt, 3, "Image payload validation failed at end of input: "},
      {"half a payload", frameStream(std::vector<std::uint8_t>(payload().begin(), payload().begin() + 4880), true),
       std::nullopt, 3, "Image payload validation failed at end of input: "},
      {"sequence gap", gap, std::nullopt, 3, "Image stream validation failed at byte "},
      {"header cut at end", cutHeader, std::nullopt, 3, "Image stream ended in an invalid transport state: "},
      {"payload differs", good, otherPayload, 4, "Reassembled payload does not match the expected payload."},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    const std::string streamPath = save("stream" + std::to_string(index), c.stream);
    std::optional<std::string> expectedPath;
    if (c.expected) expectedPath = save("expected" + std::to_string(index), *c.expected);
    const DiagnosticOutcome outcome = OstrelVerifySavedStream(streamPath, expectedPath);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_FALSE(outcome.report);
    // rfind with position 0 can match only at the start, so this is a prefix test; the text after
    // the prefix is left open and printed on failure.
    EXPECT_EQ(outcome.message.rfind(c.messagePrefix, 0), 0u) << outcome.message;
  }
}

TEST_F(SavedFileDiagnostics, VerifyStreamReportsTheOffsetOfTheRejectedChunk) {
  // Byte 0 alone is the first chunk, then 2, 3, 7 bytes: the header's length
  // word (bytes 4-7) lies in the third and fourth chunks, starting at byte 3.
  std::vector<std::uint8_t> stream;
  appendLE32(stream, 0);
  appendLE32(stream, 6);  // not a multiple of four
  stream.resize(stream.size() + 8, 0);
  // The chunks cover bytes 0, 1-2, 3-5 and 6-12. The length word is complete only with byte 7, so
  // the reported offset is 6, the start of the chunk that completed it, and not 4, where the word
  // begins.
  const DiagnosticOutcome outcome = OstrelVerifySavedStream(save("odd.bin", stream), std::nullopt);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.message.rfind("Image stream validation failed at byte 6: ", 0), 0u) << outcome.message;
}

TEST_F(SavedFileDiagnostics, VerifyStreamUnreadableFiles) {
  const std::string stream = save("stream.bin", frameStream(payload(), true));
  const std::string empty = save("empty.bin", {});
  const DiagnosticOutcome missing = OstrelVerifySavedStream((folder / "absent").string(), std::nullopt);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.message.rfind("Unable to read image stream: ", 0), 0u) << missing.message;
  // The stream is good, so the status must come from the expected file. An empty one counts as
  // unreadable (2), not as a mismatch (4).
  const DiagnosticOutcome emptyExpected = OstrelVerifySavedStream(stream, empty);
  EXPECT_EQ(emptyExpected.status, 2);
  EXPECT_EQ(emptyExpected.message.rfind("Unable to read expected image payload: ", 0), 0u) << emptyExpected.message;
}

TEST_F(SavedFileDiagnostics, DecodeWritesTheExport) {
  const std::string payloadPath = save("payload.bin", payload());
  // Only the path is made here; the decode has to create the folder itself.
  const std::string exportFolder = (folder / "export").string();
  const DiagnosticOutcome outcome = OstrelDecodeSavedPayload(payloadPath, exportFolder);
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  ASSERT_TRUE(outcome.report);
  EXPECT_TRUE(outcome.report->is_object());
  EXPECT_TRUE(std::filesystem::is_regular_file(exportFolder + "/decode-report.json"));

  // The export folder is never reused.
  const DiagnosticOutcome again = OstrelDecodeSavedPayload(payloadPath, exportFolder);
  // The same payload has just decoded, so status 5 can come only from the folder that is already
  // there.
  EXPECT_EQ(again.status, 5);
  EXPECT_EQ(again.message.rfind("Image export failed: ", 0), 0u) << again.message;
}

TEST_F(SavedFileDiagnostics, DecodeRefusals) {
  const std::string payloadPath = save("payload.bin", payload());
  const std::string link = (folder / "link.bin").string();
  // The link points at a valid payload, so the refusal concerns the link itself and not the
  // content behind it.
  ASSERT_EQ(::symlink(payloadPath.c_str(), link.c_str()), 0);
  std::vector<std::uint8_t> broken = payload();
  broken[0] ^= 0xFF;  // the first row header no longer holds

  struct Case {
    const char* name;
    std::string path;
    int status;
    const char* messagePrefix;
  };
  for (const Case& c : {Case{"empty file", save("empty.bin", {}), 2, "Unable to read image payload: "},
                        Case{"symbolic link", link, 2, "Unable to read image payload: "},
                        Case{"not a payload", save("broken.bin", broken), 4, "Native image decode failed: "}}) {
    SCOPED_TRACE(c.name);
    // A folder name per case keeps the existence check below from seeing what another case left.
    const std::string exportFolder = (folder / (std::string("export-") + c.name)).string();
    const DiagnosticOutcome outcome = OstrelDecodeSavedPayload(c.path, exportFolder);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message.rfind(c.messagePrefix, 0), 0u) << outcome.message;
    // A refusal leaves no folder behind, even for the broken payload, which is readable and fails
    // only in decoding.
    EXPECT_FALSE(std::filesystem::exists(exportFolder));
  }
}

TEST_F(SavedFileDiagnostics, DispatchRunsTheCheckOnlyWhereTheAllowListAdmitsIt) {
  const std::vector<std::string> arguments = {"verify-stream", save("stream.bin", frameStream(payload(), true)),
                                              save("payload.bin", payload())};
  // Parsed without an allow-list, the command is not run and the status is 77, although both files
  // are valid.
  EXPECT_EQ(runReceiverInvocation(parseReceiverArguments(arguments)), 77);
  constexpr std::array<std::string_view, 1> admitted = {"verify-stream"};
  const ReceiverInvocation invocation = parseReceiverArguments(arguments, admitted);
  EXPECT_FALSE(invocation.usesLease);
  ::testing::internal::CaptureStdout();
  const int status = runReceiverInvocation(invocation);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  // The match flag is true only if the third argument reached the check as the expected payload,
  // so this covers the passing of arguments as well as the printing.
  EXPECT_NE(printed.find("\"expectedPayloadMatched\": true"), std::string::npos) << printed;
}

}  // namespace
}  // namespace ostrel::receiver
