// Every reader of JSON that reaches the studio from outside (the receiver's
// progress lines, its documents and journal, the preference file, the records
// beside a capture) refuses a document that fills its size limit with nesting,
// without recursing through it: at about two bytes a level such a document is
// over a hundred thousand levels deep.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "common/json.h"
#include "protocol/evidence_names.h"
#include "protocol/identity_document.h"
#include "protocol/link_journal.h"
#include "protocol/progress_events.h"
#include "studio/capture/capture_orientation_document.h"
#include "studio/capture/presentation_recipe_builder.h"
#include "studio/shell/json_file_preference_store.h"
#include "studio/supervision/identity_document_check.h"
#include "studio/supervision/link_journal_check.h"
#include "studio/supervision/progress_intake.h"
#include "studio/supervision/progress_line_reader.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::TemporaryFolder;
using ostrel::testing::writeFile;

// An object of exactly `bytes` bytes (give or take one) whose one member
// nests arrays as deeply as the size allows, after `prefix`.
std::string nestedToSize(std::size_t bytes, std::string_view prefix = "") {
  const std::string head = std::string(prefix) + R"({"schemaVersion":1,"event":"capture_finished","deep":)";
  const std::size_t depth = (bytes - head.size() - 1) / 2;
  return head + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Whether the reader accepted the text; every row expects a refusal.
struct ReaderCase {
  const char* name;
  std::function<bool(const TemporaryFolder& folder)> accepts;
};

TEST(OutsideJSONNestingTest, EveryReaderRefusesADocumentNestedToItsSizeLimit) {
  const std::string payload = "capture/image.raw";
  const ReaderCase cases[] = {
      {"a progress line",
       [](const TemporaryFolder&) {
         const std::string line = nestedToSize(kProgressPendingLimitBytes - 1, protocol::kProgressLineMarker);
         return readProgressLine(line).kind != ProgressLineKind::Malformed;
       }},
      {"a progress line as the receiver's tools read it",
       [](const TemporaryFolder&) {
         const std::string line = nestedToSize(protocol::kMaximumProgressLineBytes, protocol::kProgressLineMarker);
         return protocol::parseProgressLine(line).status == protocol::ProgressLineStatus::Accepted;
       }},
      {"an identity document at the launch gate",
       [](const TemporaryFolder&) {
         return parseIdentityDocumentText(nestedToSize(kIdentityDocumentByteLimit)).has_value();
       }},
      {"an identity document as the receiver reads it",
       [](const TemporaryFolder&) {
         return std::holds_alternative<protocol::IdentityDocument>(
             protocol::parseIdentityDocument(nestedToSize(protocol::kMaximumIdentityDocumentBytes)));
       }},
      {"a link-initialization journal of deep lines",
       [](const TemporaryFolder&) {
         std::string journal;
         const std::string line = nestedToSize(protocol::link_journal::kMaximumRecordBytes) + "\n";
         while (journal.size() + line.size() <= kLinkJournalByteLimit) journal += line;
         return linkInitializationJournalAccepted(journal, Json::object());
       }},
      {"the preference document",
       [](const TemporaryFolder&) { return parsePreferenceDocument(nestedToSize(kPreferenceFileLimit)).has_value(); }},
      {"a capture's orientation record",
       [&payload](const TemporaryFolder& folder) {
         std::filesystem::create_directories(folder / "capture");
         writeFile(folder / "capture" / protocol::kDisplayOrientationFileName,
                   nestedToSize(kOrientationDocumentReadLimit));
         return readCaptureOrientationDocument(folder / payload).has_value();
       }},
      {"a capture's manifest",
       [&payload](const TemporaryFolder& folder) {
         std::filesystem::create_directories(folder / "capture");
         writeFile(folder / "capture" / kCaptureManifestFileName, nestedToSize(kCaptureManifestReadLimit));
         return readCaptureManifestBeside(folder / payload).has_value();
       }},
  };
  for (const ReaderCase& readerCase : cases) {
    const TemporaryFolder folder;
    EXPECT_FALSE(readerCase.accepts(folder)) << readerCase.name;
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
