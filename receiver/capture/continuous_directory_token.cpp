/*
 * Builds and checks the folder names of a run's cycles. Both directions share the index range, the
 * suffix format and the base name rule, so a token built here passes the check for the same index.
 * The root helpers work on the path's text alone and do not touch the file system.
 */
#include "receiver/capture/continuous_directory_token.h"

#include <cstdio>

#include "common/unicode_text.h"
#include "receiver/capture/continuous_capture_state.h"

namespace ostrel {
namespace {

constexpr std::size_t kMaximumBaseNameBytes = 160;
constexpr std::string_view kFirstCycleToken = ".";

std::string indexSuffix(std::uint64_t captureIndex) {
  char text[32];
  // Six digits are a minimum width: index 2 gives "-000002". The buffer also holds the 20 digits
  // of the largest 64-bit value.
  std::snprintf(text, sizeof text, "-%06lu", static_cast<unsigned long>(captureIndex));
  return text;
}

bool indexInRange(std::uint64_t captureIndex) {
  return captureIndex >= 1 && captureIndex <= OstrelContinuousMaximumCaptures;
}

}  // namespace

bool OstrelContinuousDirectoryBaseNameIsValid(std::string_view baseName) {
  if (baseName.empty() || baseName.size() > kMaximumBaseNameBytes || baseName == "." || baseName == "..") {
    return false;
  }
  const auto codePoints = decodeUTF8(baseName);
  if (!codePoints) return false;
  for (char32_t c : *codePoints) {
    // A separator would let the name point to another folder than a direct child of the parent.
    if (c == U'/' || c == U'\\' || isControlOrFormatCharacter(c)) return false;
  }
  return true;
}

std::optional<std::string> OstrelContinuousDirectoryToken(std::string_view baseName, std::uint64_t captureIndex) {
  if (!indexInRange(captureIndex) || !OstrelContinuousDirectoryBaseNameIsValid(baseName)) return std::nullopt;
  if (captureIndex == 1) return std::string(kFirstCycleToken);
  return std::string(baseName) + indexSuffix(captureIndex);
}

// "/runs/a//" becomes "/runs/a", and an empty folder stays empty.
std::string OstrelCaptureRootWithoutTrailingSlashes(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder);
}

std::string OstrelCaptureRootBaseName(std::string_view folder) {
  const std::string root = OstrelCaptureRootWithoutTrailingSlashes(folder);
  const std::size_t slash = root.rfind('/');
  // For "/" the result is empty, which the base name check then refuses.
  return slash == std::string::npos ? root : root.substr(slash + 1);
}

bool OstrelContinuousDirectoryTokenIsValid(std::string_view token, std::uint64_t captureIndex) {
  if (!indexInRange(captureIndex)) return false;
  if (captureIndex == 1) return token == kFirstCycleToken;
  const std::string suffix = indexSuffix(captureIndex);
  // A token no longer than its suffix has no base name. For index 3, "a-000003" passes and
  // "a-000002" does not.
  if (token.size() <= suffix.size() || !token.ends_with(suffix)) return false;
  return OstrelContinuousDirectoryBaseNameIsValid(token.substr(0, token.size() - suffix.size()));
}

}  // namespace ostrel
