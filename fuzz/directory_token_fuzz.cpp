// Continuous-capture folder tokens: the validity test on arbitrary text, and
// the maker and the test agreeing with each other.
//   bytes 0-1: capture index (0..65535, so out-of-range indexes occur)
//   rest:      a token to judge, and also a base name to make one from
#include "common/unicode_text.h"
#include "fuzz/fuzz_support.h"
#include "protocol/evidence_names.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint64_t index = input.littleEndian16();
  const std::string_view text = fuzz::asText(input.rest());

  if (OstrelContinuousDirectoryTokenIsValid(text, index)) {
    fuzz::require(index >= 1 && index <= protocol::kMaximumCycles, "a valid token has a valid index");
    fuzz::require(isValidUTF8(text), "a valid token is UTF-8");
    fuzz::require(text.find('/') == std::string_view::npos, "a valid token names no path");
    fuzz::require(index == 1 ? text == "." : (text != "." && text != ".."), "only the first cycle is '.'");
    // A later cycle's token is some base name's token for that index.
    if (index > 1) {
      const std::size_t suffix = text.size() - 7;
      fuzz::require(text.size() > 7 && text[suffix] == '-', "a later token ends in a hyphen and six digits");
      const auto remade = OstrelContinuousDirectoryToken(text.substr(0, suffix), index);
      fuzz::require(remade && *remade == text, "a valid token is remade from its base name");
    }
  }

  const std::optional<std::string> token = OstrelContinuousDirectoryToken(text, index);
  if (token) {
    fuzz::require(index >= 1 && index <= protocol::kMaximumCycles, "tokens exist for valid indexes only");
    fuzz::require(OstrelContinuousDirectoryBaseNameIsValid(text), "tokens are made from valid base names");
    fuzz::require(OstrelContinuousDirectoryTokenIsValid(*token, index), "a made token is valid for its index");
    if (index > 1) {
      fuzz::require(!OstrelContinuousDirectoryTokenIsValid(*token, index == 2 ? 3 : index - 1),
                    "a token is valid for its own index only");
    }
  }
  return 0;
}
