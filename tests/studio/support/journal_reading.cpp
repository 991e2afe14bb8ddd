/*
 * Reads journal files line by line, parses them leniently enough that a bad line keeps its place,
 * and checks key order on the raw text. Records and names stay in file order, so a test can
 * compare them by index.
 */
#include "tests/studio/support/journal_reading.h"

#include "common/json.h"

#include <fstream>

namespace ostrel::studio::testing {
namespace {

// Each key must be greater than the one before it, compared byte by byte: {"b":1,"a":2} stops at
// "a". The flag lets an empty first key pass, since it would equal the initial previous.
bool sorted(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first && key <= previous) return false;
      first = false;
      previous = key;
      if (!sorted(member)) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!sorted(element)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> fileLines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<Json> journalRecords(const std::filesystem::path& path) {
  std::vector<Json> records;
  for (const std::string& line : fileLines(path)) {
    records.push_back(parseStrictJSON(line, JSONReadLimits{}, nullptr).value_or(Json()));
  }
  return records;
}

std::vector<std::string> eventNames(const std::vector<Json>& records) {
  std::vector<std::string> names;
  for (const Json& record : records) names.push_back(record.value("event", std::string("?")));
  return names;
}

bool keysSortedAtEveryLevel(const std::string& line) {
  // ordered_json keeps the keys as the text has them; a sorting type would hide the disorder. The
  // false makes bad JSON a discarded value instead of an exception.
  const auto value = nlohmann::ordered_json::parse(line, nullptr, false);
  return !value.is_discarded() && sorted(value);
}

std::optional<std::filesystem::path> onlyLaunchFolder(const std::filesystem::path& diagnostics) {
  std::error_code failed;
  std::vector<std::filesystem::path> folders;
  // With the error code, a missing directory gives nothing instead of throwing. Entries of every
  // kind count, so a stray file beside the folder also gives nothing.
  for (const auto& entry : std::filesystem::directory_iterator(diagnostics, failed)) folders.push_back(entry.path());
  if (failed || folders.size() != 1) return std::nullopt;
  return folders.front();
}

}  // namespace ostrel::studio::testing
