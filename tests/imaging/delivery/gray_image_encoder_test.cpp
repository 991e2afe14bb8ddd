/*
 * Encodes synthetic grey rasters as TIFF, PNG and JPEG and reads them back by other means:
 * libtiff, libpng and the command-line tools tiffinfo, pngcheck and djpeg, which must be
 * installed. TIFF and PNG have to return the input bytes exactly at 8 and 16 bits. JPEG is lossy,
 * so only its markers, size and grey format are checked. The read-back helpers return an empty
 * vector when a file cannot be opened or decoded, which then fails the comparison with the
 * samples.
 */
#include "imaging/delivery/gray_image_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::TemporaryFolder;

constexpr std::uint32_t kWidth = 950;
constexpr std::uint32_t kHeight = 1350;

// The i / kWidth term shifts the pattern by one more on each row. Row 0 starts at 0 and row 1 at
// (6650 + 1) & 0xFF = 251, so swapped or slipped neighbouring rows show up as a mismatch.
std::vector<std::uint8_t> ramp8() {
  std::vector<std::uint8_t> samples(kWidth * kHeight);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 7 + i / kWidth) & 0xFF);
  return samples;
}

std::vector<std::uint8_t> ramp16() {
  std::vector<std::uint8_t> bytes(kWidth * kHeight * 2);
  for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
    // Covers the 12-bit range in steps of 13: sample 315 is 4095 and sample 316 wraps to 4108 -
    // 4096 = 12.
    const auto value = static_cast<std::uint16_t>((i * 13) % 4096);
    // Low byte first, as the encoder's 16-bit input is laid out. Sample 100 is 1300, or 0x0514,
    // and is stored as 0x14, 0x05.
    bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return bytes;
}

// Returns what the command printed, or an empty string if no pipe could be opened. The command
// goes through the shell, so callers quote their paths.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  // Failure is marked in the text itself, so one string carries both output and outcome. The
  // number is the raw wait status, so an exit code of 1 appears as 256. For a pipeline it is the
  // status of the last command.
  if (status != 0) output += "\n<exit " + std::to_string(status) + ">";
  return output;
}

// Samples read back with libtiff, rows packed.
std::vector<std::uint8_t> readTIFF(const std::filesystem::path& path, std::uint16_t* bits, std::string* description) {
  std::vector<std::uint8_t> samples;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return samples;
  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 0, compression = 0, orientation = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  char* text = nullptr;
  // The text is owned by the TIFF handle, so it is copied before the file is closed.
  if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) && description != nullptr) *description = text;
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(compression, COMPRESSION_NONE);
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation)) {
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
  }
  // 950 bytes at 8 bits and 1900 at 16, so the rows land without gaps, as in the encoder's input.
  const tmsize_t rowBytes = TIFFScanlineSize(tiff);
  samples.resize(static_cast<std::size_t>(rowBytes) * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    TIFFReadScanline(tiff, samples.data() + static_cast<std::size_t>(row) * rowBytes, row, 0);
  }
  TIFFClose(tiff);
  return samples;
}

std::vector<std::uint8_t> readPNG(const std::vector<std::uint8_t>& file, png_uint_32 format) {
  png_image image{};
  // libpng's simplified reader requires the version to be set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  // Replaces the format found in the file with the one the caller wants, and so decides the buffer
  // size computed next.
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  return pixels;
}

TEST(GrayImageEncoder, TIFFHoldsTheSamplesExactly) {
  TemporaryFolder folder;
  for (int bits : {8, 16}) {
    const auto samples = bits == 8 ? ramp8() : ramp16();
    GrayImageOptions options;
    options.writeOrientation = true;
    options.tiffImageDescription = "Experimental S0000001 pixels.";
    const auto tiff = encodeGrayImage(samples, kWidth, kHeight, bits, OstrelGrayImageType::TIFF, options);
    ASSERT_TRUE(tiff);
    const auto path = folder / ("image" + std::to_string(bits) + ".tif");
    testing::writeFile(path, *tiff);
    std::uint16_t readBits = 0;
    std::string description;
    EXPECT_EQ(readTIFF(path, &readBits, &description), samples);
    EXPECT_EQ(readBits, bits);
    EXPECT_EQ(description, "Experimental S0000001 pixels.");
    // A second reader besides the libtiff calls above; 2>&1 brings its warnings and errors into
    // the text shown on failure.
    const std::string info = run("tiffinfo '" + path.string() + "' 2>&1");
    EXPECT_NE(info.find("Image Width: 950 Image Length: 1350"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: " + std::to_string(bits)), std::string::npos) << info;
    EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
    // "<exit" is the mark that run adds for a nonzero status, so its absence means tiffinfo
    // succeeded.
    EXPECT_EQ(info.find("<exit"), std::string::npos) << info;
  }
}

TEST(GrayImageEncoder, PNGHoldsTheSamplesExactly) {
  TemporaryFolder folder;
  const auto samples8 = ramp8();
  const auto png8 = encodeGrayImage(samples8, kWidth, kHeight, 8, OstrelGrayImageType::PNG);
  ASSERT_TRUE(png8);
  EXPECT_EQ(readPNG(*png8, PNG_FORMAT_GRAY), samples8);

  const auto samples16 = ramp16();
  const auto png16 = encodeGrayImage(samples16, kWidth, kHeight, 16, OstrelGrayImageType::PNG);
  ASSERT_TRUE(png16);
  // The simplified reader returns native-endian 16-bit samples (linear).
  EXPECT_EQ(readPNG(*png16, PNG_FORMAT_LINEAR_Y), samples16);

  // The orientation option adds metadata to the PNG, so pngcheck confirms that the file's
  // structure still holds with it.
  GrayImageOptions oriented;
  oriented.writeOrientation = true;
  const auto tagged = encodeGrayImage(samples8, kWidth, kHeight, 8, OstrelGrayImageType::PNG, oriented);
  ASSERT_TRUE(tagged);
  testing::writeFile(folder / "tagged.png", *tagged);
  const std::string check = run("pngcheck '" + (folder / "tagged.png").string() + "' 2>&1");
  EXPECT_NE(check.find("OK"), std::string::npos) << check;
  EXPECT_NE(check.find("950x1350, 8-bit grayscale"), std::string::npos) << check;
}

TEST(GrayImageEncoder, JPEGIsAGreyImageOfTheRightSize) {
  TemporaryFolder folder;
  GrayImageOptions options;
  options.writeOrientation = true;
  const auto jpeg = encodeGrayImage(ramp8(), kWidth, kHeight, 8, OstrelGrayImageType::JPEG, options);
  ASSERT_TRUE(jpeg);
  // FF D8 is the start-of-image marker that opens a JPEG stream.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  testing::writeFile(folder / "image.jpg", *jpeg);
  // Fifteen bytes are exactly the header "P5", "950 1350" and "255" with the two line breaks
  // between them. P5 is the binary grey format; a colour JPEG would come out as P6.
  const std::string header = run("djpeg -pnm '" + (folder / "image.jpg").string() + "' | head -c 15");
  EXPECT_EQ(header.substr(0, 15), "P5\n950 1350\n255");
}

TEST(GrayImageEncoder, RefusesWrongInputAndOversizedOutput) {
  const auto samples = ramp8();
  // One byte too few for 950 by 1350, over the same memory, so only the stated length is wrong.
  const std::span<const std::uint8_t> shortInput(samples.data(), samples.size() - 1);
  for (auto type : {OstrelGrayImageType::TIFF, OstrelGrayImageType::PNG, OstrelGrayImageType::JPEG}) {
    EXPECT_FALSE(encodeGrayImage(shortInput, kWidth, kHeight, 8, type));
    EXPECT_FALSE(encodeGrayImage(samples, 0, kHeight, 8, type));
    GrayImageOptions tiny;
    // Far below what these 1,282,500 samples encode to in the three formats; going over the limit
    // must give no result, not a truncated file.
    tiny.byteLimit = 1000;
    EXPECT_FALSE(encodeGrayImage(samples, kWidth, kHeight, 8, type, tiny));
  }
  // The input is the right length for 16 bits and the same samples encode as TIFF and PNG, so it
  // is the pairing of JPEG with 16 bits that is refused.
  EXPECT_FALSE(encodeGrayImage(ramp16(), kWidth, kHeight, 16, OstrelGrayImageType::JPEG));
  EXPECT_FALSE(encodeGrayImage(samples, kWidth, kHeight, 12, OstrelGrayImageType::TIFF));
}

}  // namespace
}  // namespace ostrel
