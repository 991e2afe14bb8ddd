/*
 * Checks how a planned capture region becomes a stored JSON record and how such a record is
 * accepted when read back. Making a record takes a tooth list and a normalized rectangle, and
 * yields either the complete record or nothing. Validating accepts no record with a missing,
 * additional or altered key among those tried here, and returns a rebuilt record with sorted
 * teeth. When the number texts of the source document are passed along, validation also judges the
 * digits as written, which the parsed doubles can't show.
 */
#include "studio/workspace/capture_target_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace ostrel::studio {
namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// A record already in its final form, with sorted keys and ascending, distinct teeth, so
// validation has to return it unchanged. Each call parses a new copy, which lets a test alter its
// own record without affecting another.
Json storedRecord() {
  return Json::parse(R"({"anatomyVerified":false,"meaning":"operator-planned-region",)"
                     R"("numbering":"US-Universal-permanent","rect":{"height":0.4,"width":0.2,"x":0.4,"y":0.3},)"
                     R"("schemaVersion":1,"teeth":[8,9]})");
}

TEST(CaptureTargetSettingsMake, WritesTheSixKeysSorted) {
  // The teeth arrive unordered and with a duplicate, and the record holds [8,9].
  const std::optional<Json> record = OstrelCaptureTargetSettingsMake(Json{9, 8, 9}, {0.4, 0.3, 0.2, 0.4});
  ASSERT_TRUE(record);
  // Comparing the serialized text also checks key order and number format, which comparing parsed
  // values would miss.
  EXPECT_EQ(serializeJSON(*record, nullptr),
            R"({"anatomyVerified":false,"meaning":"operator-planned-region","numbering":"US-Universal-permanent",)"
            R"("rect":{"height":0.4,"width":0.2,"x":0.4,"y":0.3},"schemaVersion":1,"teeth":[8,9]})");
  // Zero is written as positive zero.
  const std::optional<Json> atOrigin = OstrelCaptureTargetSettingsMake(Json{1}, {-0.0, -0.0, 1, 1});
  ASSERT_TRUE(atOrigin);
  EXPECT_EQ(serializeJSON((*atOrigin)["rect"], nullptr), R"({"height":1.0,"width":1.0,"x":0.0,"y":0.0})");
}

// Nothing is clipped here, unlike with the geometry clamp: a far edge at 0.5 + 0.5000001 =
// 1.0000001 refuses the whole record. A far edge of exactly 1 is accepted, but an origin of 1
// leaves no room for any area. Thirty-three equal teeth are refused although they name one tooth,
// so the length counts before duplicates are dropped.
TEST(CaptureTargetSettingsMake, RefusesRectanglesOutsideTheUnitSquareAndInvalidTeeth) {
  struct Row {
    const char* what;
    Json teeth;
    ViewRect rect;
    bool made;
  };
  // Braces build a list and parentheses a single value: Json{8} is [8], while Json("8") is a
  // string.
  const Row rows[] = {
      {"the whole square", Json{8}, {0, 0, 1, 1}, true},
      {"up to the far edges", Json{8}, {0.75, 0.5, 0.25, 0.5}, true},
      {"x = 1", Json{8}, {1, 0, 0.1, 0.1}, false},
      {"y = 1", Json{8}, {0, 1, 0.1, 0.1}, false},
      {"negative x", Json{8}, {-0.1, 0, 0.1, 0.1}, false},
      {"zero width", Json{8}, {0.1, 0.1, 0, 0.1}, false},
      {"negative height", Json{8}, {0.1, 0.5, 0.1, -0.1}, false},
      {"width over 1", Json{8}, {0, 0, 1.5, 0.1}, false},
      {"far edge just past 1", Json{8}, {0.5, 0, 0.5000001, 0.1}, false},
      {"NaN", Json{8}, {0.1, kNotANumber, 0.1, 0.1}, false},
      {"infinite", Json{8}, {0.1, 0.1, std::numeric_limits<double>::infinity(), 0.1}, false},
      {"no teeth", Json::array(), {0.4, 0.3, 0.2, 0.4}, false},
      {"tooth 33", Json{33}, {0.4, 0.3, 0.2, 0.4}, false},
      {"a boolean tooth", Json{true}, {0.4, 0.3, 0.2, 0.4}, false},
      {"half a tooth", Json{8.5}, {0.4, 0.3, 0.2, 0.4}, false},
      {"33 equal entries", Json(std::vector<int>(33, 8)), {0.4, 0.3, 0.2, 0.4}, false},
      {"teeth not a list", Json("8"), {0.4, 0.3, 0.2, 0.4}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(OstrelCaptureTargetSettingsMake(row.teeth, row.rect).has_value(), row.made);
  }
}

TEST(CaptureTargetSettingsValidate, RebuildsAGoodRecordWithItsTeethNormalised) {
  EXPECT_EQ(OstrelCaptureTargetSettingsValidate(storedRecord()), storedRecord());
  Json unordered = storedRecord();
  unordered["teeth"] = Json{3, 1, 3};
  unordered["rect"]["x"] = 0;  // an integer in the file is read as a number too
  const std::optional<Json> rebuilt = OstrelCaptureTargetSettingsValidate(unordered);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ((*rebuilt)["teeth"], (Json{1, 3}));
  // JSON numbers compare equal across integer and float, so only a type check shows that the
  // integer 0 came back as a float.
  EXPECT_TRUE((*rebuilt)["rect"]["x"].is_number_float());
}

// Each row makes one change to a good record, so a refusal can be traced to that change. The
// booleans and numbers are near misses by type: true is not accepted for 1, nor 0 for false. In
// the row out of the square, 0.9 + 0.2 puts the far edge at 1.1.
TEST(CaptureTargetSettingsValidate, RefusesEveryDepartureFromTheRecord) {
  struct Row {
    const char* what;
    std::function<void(Json&)> change;
  };
  const Row rows[] = {
      {"a seventh key", [](Json& r) { r["note"] = "x"; }},
      {"a missing key", [](Json& r) { r.erase("meaning"); }},
      {"schemaVersion true", [](Json& r) { r["schemaVersion"] = true; }},
      {"schemaVersion \"1\"", [](Json& r) { r["schemaVersion"] = "1"; }},
      {"schemaVersion 2", [](Json& r) { r["schemaVersion"] = 2; }},
      {"schemaVersion 1.5", [](Json& r) { r["schemaVersion"] = 1.5; }},
      {"anatomyVerified 0", [](Json& r) { r["anatomyVerified"] = 0; }},
      {"anatomyVerified true", [](Json& r) { r["anatomyVerified"] = true; }},
      {"numbering US-Universal", [](Json& r) { r["numbering"] = "US-Universal"; }},
      {"meaning of another kind", [](Json& r) { r["meaning"] = "measured-region"; }},
      {"meaning not a string", [](Json& r) { r["meaning"] = 1; }},
      {"rect as a string", [](Json& r) { r["rect"] = "0.4,0.3,0.2,0.4"; }},
      {"rect with an extra key", [](Json& r) { r["rect"]["depth"] = 1; }},
      {"rect missing a key", [](Json& r) { r["rect"].erase("height"); }},
      {"rect value a boolean", [](Json& r) { r["rect"]["width"] = true; }},
      {"rect value a string", [](Json& r) { r["rect"]["width"] = "0.2"; }},
      {"rect out of the square", [](Json& r) { r["rect"]["x"] = 0.9; }},
      {"teeth empty", [](Json& r) { r["teeth"] = Json::array(); }},
      {"teeth with 33",
       [](Json& r) {
         r["teeth"] = Json{8, 33};
       }},
      {"teeth not a list", [](Json& r) { r["teeth"] = 8; }},
      {"not an object", [](Json& r) { r = Json::array({r}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Json record = storedRecord();
    // The change edits the record in place, so every row needs the new copy made just above.
    row.change(record);
    EXPECT_FALSE(OstrelCaptureTargetSettingsValidate(record));
  }
  // A whole float 1.0 is still exactly 1.
  Json wholeFloat = storedRecord();
  wholeFloat["schemaVersion"] = 1.0;
  EXPECT_TRUE(OstrelCaptureTargetSettingsValidate(wholeFloat));
}

TEST(CaptureTargetSettingsValidate, ReadsExactValuesFromTheStoredText) {
  // Embedded as another record's member, as the orientation record holds it.
  const auto document = [](const std::string& schemaVersion, const std::string& teeth) {
    return R"({"captureTarget":{"anatomyVerified":false,"meaning":"operator-planned-region",)"
           R"("numbering":"US-Universal-permanent","rect":{"height":0.4,"width":0.2,"x":0.4,"y":0.3},)"
           R"("schemaVersion":)" +
           schemaVersion + R"(,"teeth":)" + teeth + "}}";
  };
  struct Row {
    std::string schemaVersion;
    std::string teeth;
    bool valid;
  };
  // All these numbers parse to the doubles 1, 8 or 9. 90e-1 is exactly 9 and passes, while
  // 1.0000000000000000001 merely rounds to 1 and is refused. In the last row the third entry
  // rounds to 9 and would vanish as a duplicate if only doubles were compared.
  const Row rows[] = {
      {"1", "[8,9]", true},
      {"1.0", "[8.0,90e-1]", true},
      {"1.0000000000000000001", "[8,9]", false},
      {"1", "[8,9.0000000000000000001]", false},
      {"1", "[8,9,8.99999999999999999999]", false},
  };
  const JSONReadLimits limits;
  for (const Row& row : rows) {
    const std::string text = document(row.schemaVersion, row.teeth);
    SCOPED_TRACE(text);
    const std::optional<Json> parsed = parseStrictJSON(text, limits, nullptr);
    const std::optional<JSONNumberTexts> texts = readJSONNumberTexts(text, limits);
    // Both readers must accept the text, so that a refusal in the table comes from the validator
    // and not from parsing.
    ASSERT_TRUE(parsed && texts);
    // The texts were collected for the whole document, but the validator receives only one member,
    // so they are narrowed to that member's part first.
    const JSONNumberTexts targetTexts = texts->below("/captureTarget");
    const std::optional<Json> record = OstrelCaptureTargetSettingsValidate((*parsed)["captureTarget"], &targetTexts);
    EXPECT_EQ(record.has_value(), row.valid);
    if (record) {
      EXPECT_EQ((*record)["teeth"], (Json{8, 9}));
    }
  }
}

}  // namespace
}  // namespace ostrel::studio
