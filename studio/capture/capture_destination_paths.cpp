#include "studio/capture/capture_destination_paths.h"

#include "common/json.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ostrel::studio {
namespace {

constexpr std::string_view kFormatWords[] = {"jpeg", "tiff", "png"};

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// realpath(3) of `path`, or the errno of its failure.
std::optional<std::string> resolvedPath(const std::string& path, int* failure) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    *failure = errno;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

bool pathIsOrContains(std::string_view folder, std::string_view other) {
  if (other == folder) return true;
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
  // The names as written, redundant separators dropped. Nothing is removed
  // before links are resolved: ".." after a symbolic link leads to the
  // parent of the link's target, and only the resolution of the path as
  // written knows it.
  std::vector<std::string> names;
  for (const std::filesystem::path& name : path.relative_path()) {
    if (!name.empty()) names.push_back(name.string());
  }

  // The longest prefix that exists is resolved; the names after it do not
  // exist yet and are appended as they are, where "." changes nothing and
  // ".." cannot be followed (the system cannot pass through a folder that
  // does not exist).
  for (std::size_t existing = names.size();; --existing) {
    std::filesystem::path prefix = path.root_path();
    for (std::size_t index = 0; index < existing; ++index) prefix /= names[index];
    int failure = 0;
    if (std::optional<std::string> resolved = resolvedPath(prefix.string(), &failure)) {
      std::filesystem::path result(*resolved);
      for (std::size_t index = existing; index < names.size(); ++index) {
        if (names[index] == ".") continue;
        if (names[index] == "..") return std::nullopt;
        result /= names[index];
      }
      return lowerCase(result.string());
    }
    if (failure != ENOENT || existing == 0) return std::nullopt;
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
  return *candidate != "/";
}

std::optional<std::filesystem::path> savedCaptureFolder(const std::optional<Json>& saved) {
  if (!saved || !saved->is_string()) return std::nullopt;
  std::filesystem::path folder(saved->get<std::string>());
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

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
