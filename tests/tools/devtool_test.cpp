// Runs the real ostrel-devtool program, as the demo and debugging do.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the test.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Gives each test its own scratch folder and runs the built tool through the shell. Files a test
// names with at() lie in that folder beside the captured output, and all of it goes in TearDown().
class DevtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binDir = std::getenv("OSTREL_BIN_DIR");
    ASSERT_NE(binDir, nullptr) << "OSTREL_BIN_DIR names the folder of the built programs";
    tool_ = fs::path(binDir) / "ostrel-devtool";
    std::string pattern = (fs::temp_directory_path() / "ostrel-devtool-XXXXXX").string();
    // mkdtemp() writes the real name over the X characters in place, so `pattern` holds the
    // folder's path only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the tool; returns its exit status, standard output in `out`, standard error in `err`.
  int run(const std::string& arguments, std::string* out = nullptr, std::string* err = nullptr) {
    const fs::path outPath = folder_ / "stdout.txt";
    const fs::path errPath = folder_ / "stderr.txt";
    // `arguments` goes in unquoted so that the shell splits it into words; paths inside it
    // therefore need the quotes that at() adds. Each run truncates both output files, so they hold
    // the latest run only.
    const std::string command =
        "'" + tool_.string() + "' " + arguments + " > '" + outPath.string() + "' 2> '" + errPath.string() + "'";
    const int status = std::system(command.c_str());
    if (out != nullptr) *out = readText(outPath);
    if (err != nullptr) *err = readText(errPath);
    // system() returns a wait status, not an exit code: an exit with 64 has to be unpacked by
    // WEXITSTATUS. Anything but a normal exit becomes -1, which a test that expects a non-zero
    // status also accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string at(const std::string& name) const { return "'" + (folder_ / name).string() + "'"; }

  fs::path tool_;
  fs::path folder_;
};

TEST_F(DevtoolTest, EncodesAndDecodesTheNearestRepresentableImage) {
  const std::vector<std::uint16_t> target = fixtures::smoothPhantomWithNoise(7);
  // The raw format is the samples' bytes as they lie in memory, two per sample, without a header.
  writeBytes(folder_ / "target.raw", target.data(), target.size() * 2);
  ASSERT_EQ(run("encode-payload " + at("target.raw") + " " + at("payload.bin")), 0);
  ASSERT_EQ(run("decode-payload " + at("payload.bin") + " " + at("decoded.raw")), 0);

  // The same image is encoded in this process, and the tool's output is compared with the samples
  // that this encoder reports, not with `target`: the noisy image need not survive encoding
  // unchanged.
  const auto expected = fixtures::encodePayloadForImage(target, 0, nullptr);
  ASSERT_TRUE(expected.has_value());
  const std::string decoded = readText(folder_ / "decoded.raw");
  // Has to stop the test on a mismatch, because memcmp() below reads decoded.size() bytes from
  // both buffers.
  ASSERT_EQ(decoded.size(), expected->samples.size() * 2);
  EXPECT_EQ(0, std::memcmp(decoded.data(), expected->samples.data(), decoded.size()));

  std::string presets;
  ASSERT_EQ(run("presets " + at("payload.bin"), &presets), 0);
  const auto parsed = Json::parse(presets);
  for (const char* key : {"adaptive", "broad", "balanced", "contrast", "full"}) {
    EXPECT_TRUE(parsed.contains(key)) << key;
  }
}

TEST_F(DevtoolTest, NeverOverwritesAndReportsTheDecoderMessage) {
  const std::vector<std::uint16_t> target = fixtures::constantImage(1000);
  writeBytes(folder_ / "target.raw", target.data(), target.size() * 2);
  ASSERT_EQ(run("encode-payload " + at("target.raw") + " " + at("payload.bin")), 0);
  // Serves twice: as proof that the refused second encoding left the file untouched, and as the
  // source of the truncated payload.
  const std::string original = readText(folder_ / "payload.bin");
  EXPECT_NE(run("encode-payload " + at("target.raw") + " " + at("payload.bin")), 0);
  EXPECT_EQ(readText(folder_ / "payload.bin"), original);

  writeBytes(folder_ / "truncated.bin", original.data(), original.size() / 2);
  std::string err;
  EXPECT_NE(run("decode-payload " + at("truncated.bin") + " " + at("out.raw"), nullptr, &err), 0);
  EXPECT_NE(err.find("Native decoding requires exactly 1,350 complete supported image rows."), std::string::npos)
      << err;
  // A failed decode must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(folder_ / "out.raw"));

  EXPECT_EQ(run("no-such-command"), 64);
}

// The tool reads payload files of any size the studio would read and shows
// the decoder's own answer at its limits.
TEST_F(DevtoolTest, DecodePayloadShowsTheDecodersAnswerAtItsLimits) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* expected;
  };
  // The sizes step over two separate limits. Up to 16,777,216 bytes (16 x 1024 x 1024) the file is
  // read and the decoder answers, even for an empty file, so its error domain is in the text. One
  // byte more and the file is refused before decoding, with a message of its own. The encoded
  // limit lies far lower, so 3,547,801 bytes already get the decoder's size message.
  const Case cases[] = {
      {"empty", 0, "OstrelImageDecoderErrorDomain 1: Native decoding requires exactly 1,350 complete"},
      {"just over the encoded limit", 3'547'801,
       "OstrelImageDecoderErrorDomain 1: Image payload exceeds the maximum encoded size"},
      {"one more", 3'547'802, "OstrelImageDecoderErrorDomain 1: Image payload exceeds the maximum encoded size"},
      {"at the file limit", 16'777'216,
       "OstrelImageDecoderErrorDomain 1: Image payload exceeds the maximum encoded size"},
      {"over the file limit", 16'777'217, "The file is empty or larger than allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes(c.size, '\0');
    writeBytes(folder_ / "sized.bin", bytes.data(), bytes.size());
    std::string err;
    // Exactly 1, so a crash (-1) or a rejected command line (64) cannot pass as a decoding
    // failure.
    EXPECT_EQ(run("decode-payload " + at("sized.bin") + " " + at("out.raw"), nullptr, &err), 1);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(folder_ / "out.raw"));
    fs::remove(folder_ / "sized.bin");
  }
}

}  // namespace
}  // namespace ostrel
