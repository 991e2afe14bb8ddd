#pragma once

// The per-user preference store kept as one typed JSON object in
// "$XDG_CONFIG_HOME/Ostrel Studio/preferences.json" (~/.config when the
// variable is unset or not absolute). Every save writes the whole document
// to a new owner-only file beside it, synchronises it and renames it over
// the old one, so a crash leaves either the old or the new document. In the
// application the saves run on a writer queue of their own, so that a
// setting changed on the main thread never waits for the disk.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "studio/ports/preference_store.h"
#include "studio/runtime/background_queue.h"
#include "studio/runtime/main_executor.h"

namespace ostrel::studio {

inline constexpr std::string_view kPreferenceFileName = "preferences.json";
// A preference document is small; anything larger is not one of ours.
inline constexpr std::size_t kPreferenceFileLimit = 1'048'576;
// The serial queue that writes the preference file, and its thread ("ostrel-prefs").
inline constexpr std::string_view kPreferenceWriterQueueLabel = "org.ostrel.studio.preferences";
inline constexpr std::string_view kPreferenceWriterThreadRole = "prefs";

// Where the preference file lives for a configuration folder and home
// folder as the environment names them; nothing when neither is absolute.
[[nodiscard]] std::optional<std::filesystem::path> preferenceFilePath(const std::optional<std::string>& xdgConfigHome,
                                                                      const std::optional<std::string>& home);
// The same from the process environment.
[[nodiscard]] std::optional<std::filesystem::path> preferenceFilePath();

// The preferences a document's text holds: its top-level object, or nothing
// when the text is not one bounded, strict JSON object.
[[nodiscard]] std::optional<Json> parsePreferenceDocument(std::string_view text);

class JsonFilePreferenceStore final : public PreferenceStore {
 public:
  // Reads `file` once. A file that is missing, cannot be read or does not
  // hold a preference document reads as empty; the first save replaces it.
  // Each save is written before the call returns.
  explicit JsonFilePreferenceStore(std::filesystem::path file, FileOperations& files = systemFileOperations());
  // The same, but each save is written on `writer`, which runs its tasks one
  // at a time in the order they were posted (a serial queue), and its outcome
  // comes back through `mainQueue`. Both must outlive the store's saves.
  JsonFilePreferenceStore(std::filesystem::path file, MainExecutor& mainQueue, BackgroundQueue& writer,
                          FileOperations& files = systemFileOperations());

  using PreferenceStore::removeValue;
  using PreferenceStore::setValue;

  [[nodiscard]] std::optional<Json> value(std::string_view key) const override;
  // Each change is saved at once. When the new document cannot be put in
  // place the change is dropped and the file keeps the previous document; a
  // failure to synchronise the folder afterwards is reported, but the change
  // stands. With a writer queue the change is the store's at once and the
  // call is false only for a value that cannot be written at all; a later
  // failure drops the change in the same way, then reaches `failed`.
  bool setValue(std::string_view key, Json value, Error* error, SaveFailed failed) override;
  bool removeValue(std::string_view key, Error* error, SaveFailed failed) override;
  // `done` runs on the main queue once the writer has taken every save asked
  // for so far; at once when none is waiting.
  void whenSaved(std::function<void()> done) override;

 private:
  struct Saves;

  bool change(std::string_view key, std::optional<Json> value, Error* error, SaveFailed failed);

  std::shared_ptr<Saves> saves_;
};
}  // namespace ostrel::studio
