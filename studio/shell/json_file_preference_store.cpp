#include "studio/shell/json_file_preference_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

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

// How far a save got: not at all (the file keeps the previous document), in
// place with its folder entry maybe not yet on the disk, or all the way.
enum class Placement { none, placed, synchronised };

// The whole file's text for `document`; nothing for a value JSON cannot hold.
std::optional<std::string> documentText(const Json& document, Error* error) {
  std::optional<std::string> text = serializeJSON(document, error);
  if (text) text->push_back('\n');
  return text;
}

// Writes `text` over `file` through a temporary file beside it.
Placement writeDocument(const std::filesystem::path& file, const std::string& text, FileOperations& files,
                        Error* error) {
  const std::filesystem::path folderPath = file.parent_path();
  if (!createFolders(folderPath, error)) return Placement::none;
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    failSave(error, "open_folder", errno);
    return Placement::none;
  }

  std::string temporaryName;
  UniqueFd written;
  Error fileError;
  PrivateFileStep step = PrivateFileStep::none;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !written; ++attempt) {
    temporaryName = std::string(kTemporaryPrefix) + newLowercaseUUID();
    written = createPrivateFile(folder.get(), temporaryName, &fileError, files, &step);
    if (!written && step != PrivateFileStep::create) break;
    if (!written && fileError.systemErrno != EEXIST) {
      failSave(error, "create_temporary", fileError.systemErrno);
      return Placement::none;
    }
  }
  if (!written && step == PrivateFileStep::create) {
    failSave(error, "create_temporary", EEXIST);
    return Placement::none;
  }

  // From here a failure removes the temporary file; the old document stays.
  const auto abandon = [&](std::string_view stage, int number) {
    written.reset();
    static_cast<void>(::unlinkat(folder.get(), temporaryName.c_str(), 0));
    failSave(error, stage, number);
    return Placement::none;
  };
  if (!written) return abandon("protect", fileError.systemErrno);
  Error writeError;
  if (!writeAllBytes(written.get(), text, &writeError, files)) return abandon("write", writeError.code);
  if (files.fsync(written.get()) != 0) return abandon("sync", errno);
  if (!closeThrough(files, written)) return abandon("close", errno);
  if (::renameat(folder.get(), temporaryName.c_str(), folder.get(), file.filename().c_str()) != 0) {
    return abandon("replace", errno);
  }
  // The new document is in place; only its folder entry may not be on the disk yet.
  if (files.fsync(folder.get()) != 0) {
    failSave(error, "sync_folder", errno);
    return Placement::placed;
  }
  return Placement::synchronised;
}

}  // namespace

// The store's document and, with a writer queue, the saves it has asked for.
// The document and the count are touched on the main thread only; the writer
// gets a copy of the text to write.
struct JsonFilePreferenceStore::Saves : std::enable_shared_from_this<Saves> {
  // One key's change, so that a save that fails can take it back.
  struct Change {
    std::string key;
    std::optional<Json> before;
    std::optional<Json> after;
  };

  Saves(std::filesystem::path path, FileOperations& operations, MainExecutor* main, BackgroundQueue* queue)
      : file(std::move(path)), files(operations), mainQueue(main), writer(queue) {}

  void post(std::string text, std::optional<Change> change, SaveFailed failed);
  void finish(Placement placement, const Error& error, const std::optional<Change>& change, const SaveFailed& failed);

  const std::filesystem::path file;
  FileOperations& files;
  MainExecutor* const mainQueue;
  BackgroundQueue* const writer;
  Json document = Json::object();
  std::size_t waiting = 0;
  std::vector<std::function<void()>> whenIdle;
};

void JsonFilePreferenceStore::Saves::post(std::string text, std::optional<Change> change, SaveFailed failed) {
  ++waiting;
  writer->post([weak = weak_from_this(), path = file, &operations = files, main = mainQueue, text = std::move(text),
                change = std::move(change), failed = std::move(failed)]() mutable {
    Error error;
    const Placement placement = writeDocument(path, text, operations, &error);
    main->post([weak, placement, error = std::move(error), change = std::move(change), failed = std::move(failed)] {
      if (const std::shared_ptr<Saves> saves = weak.lock()) saves->finish(placement, error, change, failed);
    });
  });
}

void JsonFilePreferenceStore::Saves::finish(Placement placement, const Error& error,
                                            const std::optional<Change>& change, const SaveFailed& failed) {
  --waiting;
  if (placement == Placement::none && change) {
    // The change is dropped, as if it had been refused when it was made,
    // unless a later change of the same key has replaced it.
    const Json* now = jsonMember(document, change->key);
    const bool stillThere = change->after ? (now != nullptr && *now == *change->after) : now == nullptr;
    if (stillThere) {
      if (change->before) {
        document[change->key] = *change->before;
      } else {
        document.erase(change->key);
      }
      // A save asked for after this one carries the change; the last save
      // written must be the document without it.
      if (waiting > 0) {
        if (std::optional<std::string> text = documentText(document, nullptr)) post(std::move(*text), {}, {});
      }
    }
  }
  if (placement != Placement::synchronised && failed) failed(error);
  if (waiting == 0) {
    std::vector<std::function<void()>> done = std::move(whenIdle);
    whenIdle.clear();
    for (const std::function<void()>& task : done) task();
  }
}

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

namespace {

// The document `file` holds; empty when it holds none.
Json readPreferenceDocument(const std::filesystem::path& file) {
  const auto bytes = readSmallRegularFile(file, kPreferenceFileLimit);
  if (!bytes) return Json::object();
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (std::optional<Json> document = parsePreferenceDocument(text)) return std::move(*document);
  return Json::object();
}

}  // namespace

JsonFilePreferenceStore::JsonFilePreferenceStore(std::filesystem::path file, FileOperations& files)
    : saves_(std::make_shared<Saves>(std::move(file), files, nullptr, nullptr)) {
  saves_->document = readPreferenceDocument(saves_->file);
}

JsonFilePreferenceStore::JsonFilePreferenceStore(std::filesystem::path file, MainExecutor& mainQueue,
                                                 BackgroundQueue& writer, FileOperations& files)
    : saves_(std::make_shared<Saves>(std::move(file), files, &mainQueue, &writer)) {
  saves_->document = readPreferenceDocument(saves_->file);
}

std::optional<Json> JsonFilePreferenceStore::value(std::string_view key) const {
  const Json* found = jsonMember(saves_->document, key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

bool JsonFilePreferenceStore::setValue(std::string_view key, Json value, Error* error, SaveFailed failed) {
  return change(key, std::move(value), error, std::move(failed));
}

bool JsonFilePreferenceStore::removeValue(std::string_view key, Error* error, SaveFailed failed) {
  if (jsonMember(saves_->document, key) == nullptr) return true;
  return change(key, std::nullopt, error, std::move(failed));
}

void JsonFilePreferenceStore::whenSaved(std::function<void()> done) {
  if (saves_->waiting == 0) return done();
  saves_->whenIdle.push_back(std::move(done));
}

bool JsonFilePreferenceStore::change(std::string_view key, std::optional<Json> value, Error* error,
                                     SaveFailed failed) {
  Json changed = saves_->document;
  std::optional<Json> before;
  if (const Json* found = jsonMember(changed, key)) before = *found;
  if (value) {
    changed[std::string(key)] = *value;
  } else {
    changed.erase(std::string(key));
  }
  clearError(error);
  std::optional<std::string> text = documentText(changed, error);
  if (!text) return false;

  if (saves_->writer == nullptr) {
    const Placement placement = writeDocument(saves_->file, *text, saves_->files, error);
    if (placement != Placement::none) saves_->document = std::move(changed);
    return placement == Placement::synchronised;
  }
  saves_->document = std::move(changed);
  saves_->post(std::move(*text), Saves::Change{std::string(key), std::move(before), std::move(value)},
               std::move(failed));
  return true;
}

}  // namespace ostrel::studio
