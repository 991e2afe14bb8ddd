/*
 * Checks the sources of test images: generated phantoms, test patterns and raw sample files.
 * Generated sources are asked for their samples and checked for size, repeatability, range and
 * known pixel values. The raw file tests write into a temporary folder owned by the fixture, open
 * the file as a source and compare the samples, or expect a refusal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel::fixtures {
namespace {

constexpr std::size_t kSamples = 950 * 1350;

// Gives each test a folder of its own, so file names can repeat between tests, and removes it
// afterwards even when a check has failed.
class RawFile : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the XXXXXX in place with the name it chose.
    char pattern[] = "/tmp/ostrel-raw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = folder_ / name;
    // O_EXCL makes a reused name within one test fail instead of overwriting the earlier file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid());
    // The :: selects the system call; a plain write would find this member function. A partial
    // write counts as a failure, since the size of the file is what the tests rely on.
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return path;
  }

  std::filesystem::path folder_;
};

TEST(ImageSources, PhantomsAreDeterministicFullSize12BitRasters) {
  const struct {
    const char* name;
    PhantomImageSource source;
  } sources[] = {
      {"smooth", PhantomImageSource(PhantomKind::SmoothWithNoise, 7)},
      {"gradient", PhantomImageSource(PhantomKind::Gradient)},
      {"dark", PhantomImageSource(PhantomKind::Dark, 3)},
      {"steps", PhantomImageSource(PhantomKind::FullRangeSteps)},
      {"constant", PhantomImageSource(PhantomKind::Constant, 9000)},
  };
  for (const auto& s : sources) {
    const std::vector<std::uint16_t> first = s.source.samples();
    ASSERT_EQ(first.size(), kSamples) << s.name;
    // The second request must repeat the first, so taking samples may not advance any random state
    // kept by the source.
    EXPECT_TRUE(first == s.source.samples()) << s.name;
    EXPECT_LE(*std::max_element(first.begin(), first.end()), 4095) << s.name;
  }
  EXPECT_NE(smoothPhantomWithNoise(1), smoothPhantomWithNoise(2));
  const std::vector<std::uint16_t> gradient = gradientPhantom();
  EXPECT_EQ(gradient.front(), 0);
  EXPECT_EQ(gradient.back(), 4095);
  const std::vector<std::uint16_t> steps = fullRangeSteps();
  EXPECT_EQ(*std::min_element(steps.begin(), steps.end()), 0);
  EXPECT_EQ(*std::max_element(steps.begin(), steps.end()), 4095);
}

TEST(ImageSources, TestPatternsHaveTheirEdgesWhereExpected) {
  const std::vector<std::uint16_t> bars = TestPatternImageSource(TestPattern::VerticalBars).samples();
  // Ten bars of 95 columns rise by 4095 / 9 = 455, so the first edge lies between columns 94 and
  // 95 and the last bar reaches 4095.
  EXPECT_EQ(bars[94], 0);
  EXPECT_EQ(bars[95], 455);
  EXPECT_EQ(bars[949], 4095);
  const std::vector<std::uint16_t> cross = TestPatternImageSource(TestPattern::Crosshair).samples();
  // The lines cross at row 675 and column 475, half of each dimension; the third check reads the
  // background away from both.
  EXPECT_EQ(cross[675 * 950 + 10], 4000);
  EXPECT_EQ(cross[10 * 950 + 475], 4000);
  EXPECT_EQ(cross[10 * 950 + 10], 200);
  const std::vector<std::uint16_t> board = TestPatternImageSource(TestPattern::Checkerboard).samples();
  EXPECT_NE(board[49], board[50]);
  // Squares are 50 pixels wide, so moving 50 right and 50 down crosses two edges and returns to
  // the same shade.
  EXPECT_EQ(board[0], board[50 * 950 + 50]);
}

TEST_F(RawFile, ReadsLittleEndianSamplesOfAFullImage) {
  std::vector<std::uint8_t> bytes(kSamples * 2, 0);
  bytes[0] = 0x34;
  bytes[1] = 0x12;
  bytes[bytes.size() - 2] = 0xFF;
  bytes[bytes.size() - 1] = 0x0F;
  Error error;
  std::unique_ptr<RawFileImageSource> source = RawFileImageSource::open(write("image.raw", bytes), &error);
  ASSERT_NE(source, nullptr) << error.debugString();
  const std::vector<std::uint16_t> samples = source->samples();
  ASSERT_EQ(samples.size(), kSamples);
  // 0x1234 is 4660, above 4095: the reader returns the stored 16-bit value without limiting it to
  // 12 bits.
  EXPECT_EQ(samples.front(), 0x1234);
  EXPECT_EQ(samples.back(), 0x0FFF);
}

TEST_F(RawFile, RefusesWrongSizesMissingFilesAndLinks) {
  Error error;
  // One byte short here and one too many below, so only the exact size is accepted.
  EXPECT_EQ(RawFileImageSource::open(write("short.raw", std::vector<std::uint8_t>(kSamples * 2 - 1)), &error), nullptr);
  EXPECT_EQ(error.domain, "OstrelFileErrorDomain");
  EXPECT_EQ(RawFileImageSource::open(write("long.raw", std::vector<std::uint8_t>(kSamples * 2 + 1)), &error), nullptr);
  EXPECT_EQ(RawFileImageSource::open(folder_ / "missing.raw", &error), nullptr);
  // The target has the right size, so the last refusal is due to the link and not to the content.
  const std::filesystem::path target = write("target.raw", std::vector<std::uint8_t>(kSamples * 2));
  std::filesystem::create_symlink(target, folder_ / "link.raw");
  EXPECT_EQ(RawFileImageSource::open(folder_ / "link.raw", &error), nullptr);
}

}  // namespace
}  // namespace ostrel::fixtures
