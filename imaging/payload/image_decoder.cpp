#include "imaging/payload/image_decoder.h"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/payload/payload_code_tables.h"
#include "imaging/payload/payload_format.h"
#include "imaging/payload/payload_validation.h"

namespace ostrel {
namespace {

using payload_code::AdaptiveState;
using payload_code::contextOf;
using payload_code::kMaximumCodeValue;
using payload_code::kParameters;

constexpr std::size_t kWidth = OstrelDecodedImage::kWidth;
constexpr std::size_t kHeight = OstrelDecodedImage::kHeight;
constexpr std::size_t kLastColumn = kWidth - 1;
constexpr std::size_t kKeyRowPeriod = 10;
constexpr std::size_t kAnchorSpacing = 10;
constexpr std::uint32_t kPixelMask = 0xFFF;  // pixel arithmetic is modulo 4096
constexpr unsigned kDifferenceShift = 4;     // differences between anchors count 16 each
constexpr std::uint16_t kSeedLimit = 4096;
constexpr std::size_t kMaximumPaddingBits = 31;

static_assert(kWidth % kAnchorSpacing == 0);

using Code = OstrelImageDecoderErrorCode;

// Why and where a row's compressed words broke.
struct RowFault {
  Code code;
  std::size_t bit;
};

// Reads one row's compressed words: 32-bit little-endian words, most
// significant bit first. Keeps a 64-bit window that always holds more than 32
// bits (zeros past the row's end), so one codeword (at most 22 bits) never
// needs a second refill; running past the end is noticed afterwards, from the
// position, and only then classified.
class RowBitReader {
 public:
  RowBitReader(const std::uint8_t* words, std::size_t wordCount)
      : words_(words), wordCount_(wordCount), bitCount_(wordCount * 32) {
    refill();
  }

  std::size_t position() const { return position_; }
  std::size_t bitCount() const { return bitCount_; }

  // Reads one codeword with parameter k into `value`; false with `fault` on a
  // codeword the row's bits cannot hold or a value above 4095.
  [[nodiscard]] bool readCodeword(unsigned k, std::uint32_t& value, RowFault& fault) {
    const payload_code::Parameter& parameter = kParameters[k];
    const std::size_t start = position_;
    const auto zeros = static_cast<std::uint32_t>(std::countl_zero(window_));
    std::uint32_t prefixLength;
    std::uint32_t length;
    if (zeros < parameter.unaryLimit) {
      prefixLength = zeros + 1;
      length = prefixLength + k;
      // The top 1 + k bits after the zeros are the terminating 1 and the
      // remainder: 2^k + r.
      const auto withMarker = static_cast<std::uint32_t>((window_ << zeros) >> (63 - k));
      value = (zeros << k) + withMarker - (1u << k);
    } else {
      prefixLength = parameter.unaryLimit;
      length = prefixLength + parameter.escapeWidth;
      value =
          parameter.threshold + static_cast<std::uint32_t>((window_ << prefixLength) >> (64 - parameter.escapeWidth));
    }
    consume(length);
    if (position_ > bitCount_) [[unlikely]] {
      fault = RowFault{Code::TruncatedCodeword, start + prefixLength > bitCount_ ? bitCount_ : start + prefixLength};
      return false;
    }
    if (value > kMaximumCodeValue) [[unlikely]] {
      fault = RowFault{Code::CodeValueTooLarge, position_};
      return false;
    }
    return true;
  }

  // At most 31 bits may follow the last codeword, all of them zero.
  [[nodiscard]] bool checkPadding(RowFault& fault) const {
    const std::size_t remaining = bitCount_ - position_;
    if (remaining > kMaximumPaddingBits) {
      fault = RowFault{Code::InvalidPadding, position_};
      return false;
    }
    if (remaining != 0 && (window_ >> (64 - remaining)) != 0) {
      fault = RowFault{Code::InvalidPadding, bitCount_};
      return false;
    }
    return true;
  }

 private:
  void consume(std::uint32_t length) {
    window_ <<= length;
    windowBits_ -= length;
    position_ += length;
    refill();
  }

  void refill() {
    if (windowBits_ > 32) return;
    std::uint32_t word = 0;
    if (nextWord_ < wordCount_) std::memcpy(&word, words_ + nextWord_ * 4, 4);  // little-endian host
    ++nextWord_;
    window_ |= static_cast<std::uint64_t>(word) << (32 - windowBits_);
    windowBits_ += 32;
  }

  const std::uint8_t* words_;
  std::size_t wordCount_;
  std::size_t bitCount_;
  std::size_t nextWord_ = 0;
  std::size_t position_ = 0;
  std::uint64_t window_ = 0;
  std::uint32_t windowBits_ = 0;
};

using RowCodes = std::array<std::uint16_t, kWidth>;

// Decodes v[0..949]: v[0] in context 0, then blocks that grow with the number
// of block-end updates; only the last value of each full block updates the
// statistics, and a block cut off by the row's end updates nothing.
[[nodiscard]] bool decodeRowCodes(RowBitReader& reader, AdaptiveState& state, RowCodes& codes, RowFault& fault) {
  std::uint32_t value = 0;
  if (!reader.readCodeword(state.chosen[0], value, fault)) return false;
  codes[0] = static_cast<std::uint16_t>(value);
  state.update(0, value);

  std::size_t blockEnd = 1;
  unsigned context = contextOf(value);
  for (std::size_t j = 1; j <= kLastColumn; ++j) {
    if (!reader.readCodeword(state.chosen[context], value, fault)) return false;
    codes[j] = static_cast<std::uint16_t>(value);
    if (j == blockEnd) {
      state.update(context, value);
      blockEnd = j + state.countBlockUpdate();
    }
    context = contextOf(value);
  }
  return reader.checkPadding(fault);
}

// The signed difference of a code value (0, -1, 1, -2, 2, ...), as a 32-bit
// pattern: the arithmetic that uses it is modulo 4096 anyway.
inline std::uint32_t difference(std::uint32_t code) { return (code >> 1) ^ (0u - (code & 1u)); }

void reconstructKeyRow(std::uint16_t seed, const RowCodes& codes, std::uint16_t* pixels) {
  std::uint32_t anchor = seed;
  for (std::size_t a = 0; a < kWidth; a += kAnchorSpacing) {
    if (a > 0) anchor = (anchor + difference(codes[a])) & kPixelMask;
    pixels[a] = static_cast<std::uint16_t>(anchor);
    std::uint32_t sum = 0;
    for (std::size_t m = 1; m < kAnchorSpacing; ++m) {
      sum += difference(codes[a + m]);
      pixels[a + m] = static_cast<std::uint16_t>((anchor + (sum << kDifferenceShift)) & kPixelMask);
    }
  }
}

void reconstructAveragingRow(std::uint16_t seed, const RowCodes& codes, const std::uint16_t* above,
                             std::uint16_t* pixels) {
  std::uint32_t left = seed;
  pixels[0] = seed;
  for (std::size_t j = 1; j < kWidth; ++j) {
    left = (((left + above[j]) >> 1) + (difference(codes[j]) << kDifferenceShift)) & kPixelMask;
    pixels[j] = static_cast<std::uint16_t>(left);
  }
}

std::string rowText(std::size_t row) { return "Row " + std::to_string(row); }

}  // namespace

std::shared_ptr<const OstrelDecodedImage> OstrelImageDecoder::decodePayload(Bytes payload, Error* error) {
  clearError(error);
  if (payload.size() > kImagePayloadMaximumBytes) {
    fail(error, Code::NotACompleteImage, "Image payload exceeds the maximum encoded size of the supported format.");
    return nullptr;
  }
  // An incomplete payload has no fault to name; an invalid one passes its
  // validation error on.
  Error validationError;
  const int validation = OstrelValidateImagePayloadSnapshot(payload, &validationError);
  if (validation != kImagePayloadComplete) {
    static constexpr const char* kMessage = "Native decoding requires exactly 1,350 complete supported image rows.";
    if (validation == kImagePayloadInvalid) {
      failWithUnderlying(error, Code::NotACompleteImage, kMessage, validationError);
    } else {
      fail(error, Code::NotACompleteImage, kMessage);
    }
    return nullptr;
  }

  std::vector<std::uint16_t> raster(OstrelDecodedImage::kSampleCount);
  AdaptiveState state;
  RowCodes codes{};
  std::size_t offset = 0;
  for (std::size_t row = 0; row < kHeight; ++row) {
    const payload_format::RowHeader header = payload_format::readRowHeader(payload.data() + offset);
    const std::size_t recordLength = header.recordLength;
    if (recordLength < payload_format::kMinimumDecodableRecordBytes ||
        recordLength > payload_format::kMaximumRecordBytes || recordLength % payload_format::kWordBytes != 0) {
      fail(error, Code::InvalidWordCount, rowText(row) + " has an invalid compressed word count.");
      return nullptr;
    }
    if (header.seed >= kSeedLimit) {
      fail(error, Code::SeedOutOfRange, rowText(row) + " has a seed outside the 12-bit range.");
      return nullptr;
    }
    RowBitReader reader(payload.data() + offset + payload_format::kHeaderBytes,
                        (recordLength - payload_format::kHeaderBytes) / payload_format::kWordBytes);
    RowFault fault{};
    if (!decodeRowCodes(reader, state, codes, fault)) {
      fail(error, fault.code,
           rowText(row) + " has an invalid compressed codeword or padding at bit " + std::to_string(fault.bit) + ".");
      return nullptr;
    }
    std::uint16_t* pixels = raster.data() + row * kWidth;
    if (row % kKeyRowPeriod == 0) {
      reconstructKeyRow(header.seed, codes, pixels);
    } else {
      reconstructAveragingRow(header.seed, codes, pixels - kWidth, pixels);
    }
    offset += recordLength;
  }
  return std::make_shared<const OstrelDecodedImage>(std::move(raster));
}

}  // namespace ostrel
