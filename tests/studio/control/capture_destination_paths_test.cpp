// The rule that keeps the capture folder apart from the application's
// private folders, judged on real folder trees, and the saved preferences
// read as a folder and a format.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "studio/capture/capture_destination_paths.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

// Builds a real folder tree in a temporary folder and checks which paths may receive finished
// images. Each path is resolved through links and "..", then compared with the private folders
// inside the support folder. A path is refused if it lies in a private folder, contains one or
// cannot be resolved. The last test needs no tree: it reads saved preference values as a format
// number or a folder, with fallbacks for unusable values.
class CaptureFolderSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private folders must exist on disk, because links made later point into them and resolve
    // through the real file system.
    for (const std::string_view name : kPrivateFolderNames) std::filesystem::create_directories(support() / name);
    std::filesystem::create_directories(support() / "Exports");
    std::filesystem::create_directories(root_ / "Documents" / "Radiographs");
  }

  std::filesystem::path support() const { return root_ / "Ostrel Studio"; }

  ostrel::testing::TemporaryFolder root_;
};

TEST_F(CaptureFolderSafety, KeepsTheCaptureFolderApartFromEveryPrivateFolder) {
  // This name begins with "Captures" but is a different folder, so a comparison by text prefix
  // instead of by whole name would wrongly refuse it.
  std::filesystem::create_directories(support() / "Captures something");
  // The stored target ends in "/.", so the link's own text has to be reduced as well as the path
  // that leads to it.
  std::filesystem::create_directory_symlink(support() / "Delivery Archive" / ".", root_ / "archive-link");
  std::filesystem::create_directory_symlink(support() / "Delivery Archive", root_ / "Documents" / "linked");
  // A link into a session folder: its ".." is the private "Captures" folder,
  // wherever the link itself lies.
  std::filesystem::create_directories(support() / "Captures" / "session-x");
  std::filesystem::create_directories(root_ / "elsewhere");
  // From this link, ".." is Captures, "../.." is the support folder and "../../.." is the root,
  // from which Documents / Radiographs is allowed again. Cancelling "link/.." as text would give
  // "elsewhere" and hide the private folder.
  std::filesystem::create_directory_symlink(support() / "Captures" / "session-x", root_ / "elsewhere" / "link");

  struct Case {
    std::filesystem::path folder;
    bool safe;
  };
  // Refusal works in both directions: the support folder, the root and "/" fail because they
  // contain private folders. The names in another letter case are refused even where the file
  // system tells the cases apart.
  const Case cases[] = {
      {support() / "Exports", true},
      {root_ / "Documents" / "Radiographs", true},
      // Two missing names below an existing safe folder.
      {root_ / "Documents" / "Radiographs" / "new" / "deeper", true},
      {support() / "Captures something", true},
      {support() / "Captures", false},
      {support() / "Diagnostics", false},
      {support() / "Delivery Archive", false},
      {support() / "Captures" / "session-1", false},
      {support() / "Diagnostics" / "missing" / "below", false},
      {support() / "Captures" / ".." / "Diagnostics", false},
      {support() / "captures", false},
      {root_ / "Ostrel Studio" / "DELIVERY ARCHIVE" / "x", false},
      {support(), false},
      {root_.path(), false},
      {root_ / "Documents" / "linked", false},
      {root_ / "archive-link" / "inside", false},
      {root_ / "elsewhere" / "link" / "..", false},
      {root_ / "elsewhere" / "link" / ".." / "..", false},
      {root_ / "elsewhere" / "link" / ".." / ".." / ".." / "Documents" / "Radiographs", true},
      // ".." after a name that does not exist leads nowhere the system could open.
      {root_ / "Documents" / "new" / ".." / "Radiographs", false},
      {"/", false},
      {"relative/folder", false},
      {"", false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(isSafeCaptureFolder(item.folder, support()), item.safe) << item.folder;
  }
}

TEST_F(CaptureFolderSafety, NothingIsSafeWithoutADataFolder) {
  // The same folder passes on the next line, so the absent data folder alone causes this refusal.
  EXPECT_FALSE(isSafeCaptureFolder(root_ / "Documents" / "Radiographs", std::nullopt));
  EXPECT_TRUE(isSafeCaptureFolder(root_ / "Documents" / "Radiographs", support()));
}

TEST_F(CaptureFolderSafety, CanonicalPathsResolveLinksAndKeepMissingNames) {
  std::filesystem::create_directory_symlink(root_ / "Documents", root_ / "Docs");
  // The temporary folder may itself lie behind a link, so expected values start from its canonical
  // path.
  const std::string documents = std::filesystem::canonical(root_ / "Documents").string();
  auto lower = [](std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // The link becomes its target, the trailing slash goes and the result is in lower case.
  EXPECT_EQ(canonicalComparablePath(root_ / "Docs" / "Radiographs/"), lower(documents + "/Radiographs"));
  // Docs resolves to Documents, "." is skipped, ".." steps back out of Radiographs, and the
  // missing names New and Folder are appended as written, apart from case.
  EXPECT_EQ(canonicalComparablePath(root_ / "Docs" / "./Radiographs/../New" / "Folder"),
            lower(documents + "/New/Folder"));
  EXPECT_EQ(canonicalComparablePath(root_ / "Docs" / "Radiographs" / "." / "New" / "./Folder"),
            lower(documents + "/Radiographs/New/Folder"));
  EXPECT_EQ(canonicalComparablePath(root_ / "Docs" / "missing" / ".." / "Radiographs"), std::nullopt);
  // ".." is taken where the system takes it: after the link it follows.
  std::filesystem::create_directories(root_ / "Documents" / "Radiographs" / "2026");
  std::filesystem::create_directory_symlink(root_ / "Documents" / "Radiographs" / "2026", root_ / "year");
  // The link leads to Documents/Radiographs/2026, so its ".." is Radiographs. Working on the text
  // alone would give New directly below the root.
  EXPECT_EQ(canonicalComparablePath(root_ / "year" / ".." / "New"), lower(documents + "/Radiographs/New"));
  EXPECT_EQ(canonicalComparablePath("/"), "/");
  EXPECT_EQ(canonicalComparablePath("Docs/Radiographs"), std::nullopt);
  // A name below a file cannot be resolved.
  std::filesystem::path file = root_ / "Documents" / "file";
  { std::ofstream(file) << "x"; }
  EXPECT_EQ(canonicalComparablePath(file / "below"), std::nullopt);
}

TEST(CaptureDeliveryPreferences, SavedValuesReadAsAFolderAndAFormat) {
  struct FormatCase {
    // An absent value and a saved JSON null are separate inputs, and both read as format 0.
    std::optional<Json> saved;
    int format;
  };
  // Matching is exact: "tiff" gives 1, but "TIFF" falls back to 0 like an unknown word or a
  // number.
  const FormatCase formats[] = {
      {Json("jpeg"), 0}, {Json("tiff"), 1}, {Json("png"), 2},  {Json("TIFF"), 0},
      {Json("gif"), 0},  {Json(1), 0},      {std::nullopt, 0}, {Json(nullptr), 0},
  };
  for (const FormatCase& item : formats) {
    // Only a present value can be dumped, so the absent case prints "none".
    EXPECT_EQ(deliveryFormatForPreference(item.saved), item.format) << (item.saved ? item.saved->dump() : "none");
  }
  EXPECT_EQ(deliveryFormatWord(0), "jpeg");
  EXPECT_EQ(deliveryFormatWord(1), "tiff");
  EXPECT_EQ(deliveryFormatWord(2), "png");
  // A number past the last format gives an empty word, not the JPEG fallback used when reading.
  EXPECT_EQ(deliveryFormatWord(3), "");
  EXPECT_TRUE(isDeliveryFormatWord("png"));
  EXPECT_FALSE(isDeliveryFormatWord("jpg"));

  // Nothing here creates this folder; the saved text counts because it is an absolute path, while
  // relative, empty and non-text values give no folder.
  EXPECT_EQ(savedCaptureFolder(Json("/home/operator/Radiographs")),
            std::filesystem::path("/home/operator/Radiographs"));
  EXPECT_EQ(savedCaptureFolder(Json("Radiographs")), std::nullopt);
  EXPECT_EQ(savedCaptureFolder(Json("")), std::nullopt);
  EXPECT_EQ(savedCaptureFolder(Json(7)), std::nullopt);
  EXPECT_EQ(savedCaptureFolder(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ostrel::studio::testing
