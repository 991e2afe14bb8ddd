#pragma once

// The per-user preference store kept as one typed JSON object in
// "$XDG_CONFIG_HOME/Ostrel Studio/preferences.json" (~/.config when the
// variable is unset or not absolute). Every save writes the whole document
// to a new owner-only file beside it, synchronises it and renames it over
// the old one, so a crash leaves either the old or the new document.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "studio/ports/preference_store.h"

namespace ostrel::studio {

inline constexpr std::string_view kPreferenceFileName = "preferences.json";
// A preference document is small; anything larger is not one of ours.
inline constexpr std::size_t kPreferenceFileLimit = 1'048'576;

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
  explicit JsonFilePreferenceStore(std::filesystem::path file, FileOperations& files = systemFileOperations());

  [[nodiscard]] std::optional<Json> value(std::string_view key) const override;
  // Each change is saved at once. When the new document cannot be put in
  // place the change is dropped and the file keeps the previous document; a
  // failure to synchronise the folder afterwards is reported, but the change
  // stands.
  bool setValue(std::string_view key, Json value, Error* error) override;
  bool removeValue(std::string_view key, Error* error) override;

 private:
  // Writes `document` over the file and makes it the store's document.
  [[nodiscard]] bool save(Json document, Error* error);

  const std::filesystem::path file_;
  FileOperations& files_;
  Json document_ = Json::object();
};

}  // namespace ostrel::studio
