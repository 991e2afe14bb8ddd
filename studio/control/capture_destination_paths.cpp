/*
 * Decides whether a folder may receive finished images, and translates between delivery format
 * numbers and their saved words. For the folder test, the candidate and each private folder are
 * brought to one comparable text form, and the candidate is refused if either lies within the
 * other. A path that cannot be brought to that form is refused as well.
 */
#include "studio/control/capture_destination_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ostrel::studio {
namespace {

// The position is the format number: jpeg 0, tiff 1, png 2. Reordering the words changes what each
// number means.
constexpr std::string_view kFormatWords[] = {"jpeg", "tiff", "png"};

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay as they are.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// realpath(3) of `path`, or the errno of its failure.
std::optional<std::string> resolvedPath(const std::string& path, int* failure) {
  // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
  // deleter.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    *failure = errno;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

bool pathIsOrContains(std::string_view folder, std::string_view other) {
  if (other == folder) return true;
  // The separator test keeps "/a/bc" from counting as inside "/a/b".
  return other.size() > folder.size() && other.starts_with(folder) && other[folder.size()] == '/';
}

}  // namespace

std::filesystem::path defaultCaptureFolder(const std::filesystem::path& applicationSupport) {
  return applicationSupport / kDefaultCaptureFolderName;
}

std::filesystem::path deliveryArchiveFolder(const std::filesystem::path& applicationSupport) {
  return applicationSupport / kDeliveryArchiveFolderName;
}

std::optional<std::string> canonicalComparablePath(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::filesystem::path standardised = path.lexically_normal();
  if (!standardised.has_filename() && standardised != standardised.root_path()) {
    standardised = standardised.parent_path();  // a trailing separator
  }

  std::vector<std::string> missing;  // nearest the leaf first
  std::filesystem::path probe = standardised;
  // realpath fails for a path that does not exist yet, so the loop climbs to the nearest existing
  // ancestor and puts the missing names back. If only "/Data" exists, "/Data/New/Out" collects
  // Out, then New, and gives "/data/new/out".
  while (true) {
    int failure = 0;
    if (std::optional<std::string> resolved = resolvedPath(probe.string(), &failure)) {
      std::filesystem::path result(*resolved);
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) result /= *name;
      // Lower case makes names that differ only in ASCII case equal; the result is meant for
      // comparing, not for opening.
      return lowerCase(result.string());
    }
    // Only a missing entry justifies climbing; another failure, such as denied access, gives
    // nothing.
    if (failure != ENOENT || probe == probe.root_path()) return std::nullopt;
    missing.push_back(probe.filename().string());
    probe = probe.parent_path();
  }
}

bool isSafeCaptureFolder(const std::filesystem::path& folder,
                         const std::optional<std::filesystem::path>& applicationSupport) {
  const std::optional<std::string> candidate = canonicalComparablePath(folder);
  if (!candidate || candidate->empty() || !applicationSupport) return false;
  for (const std::string_view name : kPrivateFolderNames) {
    const std::optional<std::string> privateFolder = canonicalComparablePath(*applicationSupport / name);
    if (!privateFolder || privateFolder->empty()) return false;
    if (pathIsOrContains(*privateFolder, *candidate) || pathIsOrContains(*candidate, *privateFolder)) return false;
  }
  // The root needs its own test, because pathIsOrContains finds no separator after "/" in "/a" and
  // so does not see it as a parent.
  return *candidate != "/";
}

std::optional<std::filesystem::path> savedCaptureFolder(const std::optional<Json>& saved) {
  if (!saved || !saved->is_string()) return std::nullopt;
  std::filesystem::path folder(saved->get<std::string>());
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

// The match is exact, so "PNG" in capitals falls back to JPEG, as a missing or non-string value
// does.
int deliveryFormatForPreference(const std::optional<Json>& saved) {
  if (!saved || !saved->is_string()) return kDeliveryFormatJPEG;
  const std::string& word = saved->get_ref<const std::string&>();
  for (int format = 0; format < static_cast<int>(std::size(kFormatWords)); ++format) {
    if (word == kFormatWords[format]) return format;
  }
  return kDeliveryFormatJPEG;
}

std::string_view deliveryFormatWord(int format) {
  if (format < 0 || format >= static_cast<int>(std::size(kFormatWords))) return {};
  return kFormatWords[format];
}

bool isDeliveryFormatWord(std::string_view word) {
  for (const std::string_view known : kFormatWords) {
    if (word == known) return true;
  }
  return false;
}

}  // namespace ostrel::studio
