#pragma once

// A parsed JSON number keeps only its double, which can lose the number's
// exact value: "8.0000000000000001" reads as 8. A rule that must know the
// exact value reads the number's own text from the document here.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ostrel {

// The text of every number of one document, by the JSON pointer of its place
// ("/teeth/0"; "" for a document that is a number).
class JSONNumberTexts {
 public:
  void add(std::string pointer, std::string text);
  // The text of the number at `pointer`, or nullptr.
  [[nodiscard]] const std::string* find(std::string_view pointer) const;
  // The texts of the value at `pointer`, their pointers made relative to it:
  // the texts of a record embedded in a larger document.
  [[nodiscard]] JSONNumberTexts below(std::string_view pointer) const;

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// The JSON pointer of member `key` of the value at `parent`.
[[nodiscard]] std::string jsonPointerToMember(std::string_view parent, std::string_view key);
// The JSON pointer of element `index` of the array at `parent`.
[[nodiscard]] std::string jsonPointerToElement(std::string_view parent, std::size_t index);

// The texts of the numbers of `text`, or nullopt when it is not JSON or
// exceeds `limits.maxBytes`. Meant for a document that parseStrictJSON has
// accepted under the same limits; a repeated key keeps its last text, as the
// parse keeps its last value.
[[nodiscard]] std::optional<JSONNumberTexts> readJSONNumberTexts(std::string_view text, const JSONReadLimits& limits);

// The exact value of the JSON number `text` when it is a whole number within
// [minimum, maximum]; nullopt for any other text or value ("8.5", "8e-1",
// "8.0000000000000001", "1e400", "abc"). "8.0", "0.8e1" and "800e-2" are 8.
[[nodiscard]] std::optional<std::int64_t> exactIntegerOfJSONNumberText(std::string_view text, std::int64_t minimum,
                                                                       std::int64_t maximum);

}  // namespace ostrel
