#include "studio/shell/json_file_preference_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/json.h"
#include "common/private_file.h"
#include "common/private_storage.h"
#include "common/small_file.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kTemporaryPrefix = ".preferences-";
constexpr int kTemporaryNameAttempts = 4;
constexpr JSONReadLimits kPreferenceLimits{kPreferenceFileLimit, 16, 65'536, true};

bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

bool failSave(Error* error, std::string_view stage, int number) {
  return failSystem(error, number, "The preferences could not be saved (" + std::string(stage) + ").");
}

// Makes `folder` and its missing parents with mode 0700.
bool createFolders(const std::filesystem::path& folder, Error* error) {
  std::filesystem::path prefix;
  for (const auto& component : folder) {
    prefix /= component;
    if (component == "/" || component.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return failSave(error, "create_folder", errno);
  }
  return true;
}

// Closes `fd` through the seam, keeping the descriptor from being closed twice.
bool closeThrough(FileOperations& files, UniqueFd& fd) { return files.close(fd.release()) == 0; }

}  // namespace

std::optional<std::filesystem::path> preferenceFilePath(const std::optional<std::string>& xdgConfigHome,
                                                        const std::optional<std::string>& home) {
  std::filesystem::path configuration;
  if (isAbsolute(xdgConfigHome)) {
    configuration = *xdgConfigHome;
  } else if (isAbsolute(home)) {
    configuration = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return configuration / kPrivateStorageFolderName / kPreferenceFileName;
}

std::optional<std::filesystem::path> preferenceFilePath() {
  std::optional<std::string> xdgConfigHome;
  if (const char* named = std::getenv("XDG_CONFIG_HOME")) xdgConfigHome = named;
  return preferenceFilePath(xdgConfigHome, privateStorageEnvironment().home);
}

std::optional<Json> parsePreferenceDocument(std::string_view text) {
  // A document that does not parse is treated as a missing one: the defaults
  // apply, and the next saved setting replaces it.
  return parseStrictJSON(text, kPreferenceLimits, nullptr);
}

JsonFilePreferenceStore::JsonFilePreferenceStore(std::filesystem::path file, FileOperations& files)
    : file_(std::move(file)), files_(files) {
  const auto bytes = readSmallRegularFile(file_, kPreferenceFileLimit);
  if (!bytes) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (std::optional<Json> document = parsePreferenceDocument(text)) document_ = std::move(*document);
}

std::optional<Json> JsonFilePreferenceStore::value(std::string_view key) const {
  const Json* found = jsonMember(document_, key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

bool JsonFilePreferenceStore::setValue(std::string_view key, Json value, Error* error) {
  Json changed = document_;
  changed[std::string(key)] = std::move(value);
  return save(std::move(changed), error);
}

bool JsonFilePreferenceStore::removeValue(std::string_view key, Error* error) {
  if (jsonMember(document_, key) == nullptr) return true;
  Json changed = document_;
  changed.erase(std::string(key));
  return save(std::move(changed), error);
}

bool JsonFilePreferenceStore::save(Json document, Error* error) {
  clearError(error);
  std::optional<std::string> text = serializeJSON(document, error);
  if (!text) return false;
  text->push_back('\n');

  const std::filesystem::path folderPath = file_.parent_path();
  if (!createFolders(folderPath, error)) return false;
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failSave(error, "open_folder", errno);

  std::string temporaryName;
  UniqueFd written;
  Error fileError;
  PrivateFileStep step = PrivateFileStep::none;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !written; ++attempt) {
    temporaryName = std::string(kTemporaryPrefix) + newLowercaseUUID();
    written = createPrivateFile(folder.get(), temporaryName, &fileError, files_, &step);
    if (!written && step != PrivateFileStep::create) break;
    if (!written && fileError.systemErrno != EEXIST) return failSave(error, "create_temporary", fileError.systemErrno);
  }
  if (!written && step == PrivateFileStep::create) return failSave(error, "create_temporary", EEXIST);

  // From here a failure removes the temporary file; the old document stays.
  const auto abandon = [&](std::string_view stage, int number) {
    written.reset();
    static_cast<void>(::unlinkat(folder.get(), temporaryName.c_str(), 0));
    return failSave(error, stage, number);
  };
  if (!written) return abandon("protect", fileError.systemErrno);
  Error writeError;
  if (!writeAllBytes(written.get(), *text, &writeError, files_)) return abandon("write", writeError.code);
  if (files_.fsync(written.get()) != 0) return abandon("sync", errno);
  if (!closeThrough(files_, written)) return abandon("close", errno);
  if (::renameat(folder.get(), temporaryName.c_str(), folder.get(), file_.filename().c_str()) != 0) {
    return abandon("replace", errno);
  }
  // The new document is in place; only its folder entry may not be on the disk yet.
  document_ = std::move(document);
  if (files_.fsync(folder.get()) != 0) return failSave(error, "sync_folder", errno);
  return true;
}

}  // namespace ostrel::studio
