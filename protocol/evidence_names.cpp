/*
 * Names the folders of capture cycles and checks or reads back such names. The first cycle is
 * special throughout: its folder is the plain base name and its token a fixed word, while later
 * cycles append a dash and a zero-padded index. Tokens are validated by rebuilding the suffix from
 * the index, so writing and checking share one format.
 */
#include "protocol/evidence_names.h"

#include <cstdio>

#include "common/unicode_text.h"

namespace ostrel {
namespace {

constexpr std::size_t kCycleIndexDigits = 6;
constexpr std::size_t kMaximumBaseNameBytes = 160;

// "-" and the index in at least six digits: what follows the base name of a
// later cycle's folder.
std::string indexSuffix(std::uint64_t index) {
  char text[32];
  // Six is a minimum width: index 2 gives "-000002", while 1000000 would take seven digits.
  std::snprintf(text, sizeof text, "-%06lu", static_cast<unsigned long>(index));
  return text;
}

bool indexInRange(std::uint64_t captureIndex) { return captureIndex >= 1 && captureIndex <= protocol::kMaximumCycles; }

}  // namespace

namespace protocol {

std::string cycleFolderName(std::string_view baseName, std::uint64_t index) {
  if (index == 1) return std::string(baseName);
  return std::string(baseName) + indexSuffix(index);
}

std::optional<std::uint64_t> cycleIndexOf(std::string_view baseName, std::string_view folderName) {
  if (folderName == baseName) return 1;
  // Exactly six digits are accepted: for base "scan", "scan-000002" has the required 4 + 1 + 6 =
  // 11 bytes. The length test comes first and keeps the index into the name within bounds.
  if (folderName.size() != baseName.size() + 1 + kCycleIndexDigits || !folderName.starts_with(baseName) ||
      folderName[baseName.size()] != '-') {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  for (const char c : folderName.substr(baseName.size() + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Suffixes "-000000" and "-000001" are refused, since cycle 1 is written without one; each index
  // thus has a single spelling.
  if (index < 2) return std::nullopt;
  return index;
}

}  // namespace protocol

bool OstrelContinuousDirectoryBaseNameIsValid(std::string_view baseName) {
  // The limit is in bytes, not characters, and the two dot names are refused because they mean
  // existing directories.
  if (baseName.empty() || baseName.size() > kMaximumBaseNameBytes || baseName == "." || baseName == "..") {
    return false;
  }
  const auto codePoints = decodeUTF8(baseName);
  if (!codePoints) return false;
  for (char32_t c : *codePoints) {
    if (c == U'/' || c == U'\\' || isControlOrFormatCharacter(c)) return false;
  }
  return true;
}

std::optional<std::string> OstrelContinuousDirectoryToken(std::string_view baseName, std::uint64_t captureIndex) {
  if (!indexInRange(captureIndex) || !OstrelContinuousDirectoryBaseNameIsValid(baseName)) return std::nullopt;
  // The first token does not contain the base name, but an invalid base name has already been
  // refused above.
  if (captureIndex == 1) return std::string(protocol::kFirstCycleDirectoryToken);
  return protocol::cycleFolderName(baseName, captureIndex);
}

// Stops at one character, so "/" and "///" both give "/" and not an empty path.
std::string OstrelCaptureRootWithoutTrailingSlashes(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder);
}

// "/data/run/" gives "run", and a name without a slash is returned whole. The root "/" gives an
// empty text, which the base name check refuses.
std::string OstrelCaptureRootBaseName(std::string_view folder) {
  const std::string root = OstrelCaptureRootWithoutTrailingSlashes(folder);
  const std::size_t slash = root.rfind('/');
  return slash == std::string::npos ? root : root.substr(slash + 1);
}

bool OstrelContinuousDirectoryTokenIsValid(std::string_view token, std::uint64_t captureIndex) {
  if (!indexInRange(captureIndex)) return false;
  if (captureIndex == 1) return token == protocol::kFirstCycleDirectoryToken;
  const std::string suffix = indexSuffix(captureIndex);
  // A token no longer than the suffix would leave no base name, and the length test also keeps the
  // subtraction below from wrapping.
  if (token.size() <= suffix.size() || !token.ends_with(suffix)) return false;
  return OstrelContinuousDirectoryBaseNameIsValid(token.substr(0, token.size() - suffix.size()));
}

}  // namespace ostrel
