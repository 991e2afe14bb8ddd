#pragma once

// Where a capture's one finished image goes and in which format, as pure
// functions of the application's data folder and the saved preferences. The
// delivery's background step uses them too, so they touch no controller
// state.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ostrel::studio {

// Below the application's data folder ("$XDG_DATA_HOME/Ostrel Studio").
inline constexpr std::string_view kDefaultCaptureFolderName = "Exports";
inline constexpr std::string_view kDeliveryArchiveFolderName = "Delivery Archive";
// Folders of raw evidence, diagnostics and delivery records, in the order
// the safety rule checks them. A capture folder may be none of them, lie in
// none and contain none.
inline constexpr std::array<std::string_view, 3> kPrivateFolderNames = {"Captures", "Diagnostics",
                                                                        kDeliveryArchiveFolderName};

// The preference keys of the capture folder and the image format.
inline constexpr std::string_view kDestinationFolderPreference = "OstrelDestinationFolder";
inline constexpr std::string_view kCaptureImageFormatPreference = "OstrelCaptureImageFormat";

// The delivery image formats: 0 JPEG, 1 TIFF, 2 PNG.
inline constexpr int kDeliveryFormatJPEG = 0;
inline constexpr int kDeliveryFormatTIFF = 1;
inline constexpr int kDeliveryFormatPNG = 2;

[[nodiscard]] std::filesystem::path defaultCaptureFolder(const std::filesystem::path& applicationSupport);
[[nodiscard]] std::filesystem::path deliveryArchiveFolder(const std::filesystem::path& applicationSupport);

// A path made comparable: absolute, symbolic links resolved, "." and ".."
// taken as the system takes them (a ".." after a link leads to the parent
// of the link's target), lower case (letter case is ignored when paths are
// compared). A path that does not exist yet is the canonical path of its
// longest existing prefix followed by the missing names. Nothing for a
// relative path, for ".." after a missing name, or when resolution fails for
// any reason other than a missing component.
[[nodiscard]] std::optional<std::string> canonicalComparablePath(const std::filesystem::path& path);

// Whether `folder` may serve as the capture folder: it must have a canonical
// path, must not be "/", and must neither be, lie inside nor contain any of
// the private folders of `applicationSupport`. Without a data folder no
// private folder can be located, so nothing is safe.
[[nodiscard]] bool isSafeCaptureFolder(const std::filesystem::path& folder,
                                       const std::optional<std::filesystem::path>& applicationSupport);

// The capture folder a saved preference names: its path when it is an
// absolute path string, otherwise nothing (the default folder applies).
[[nodiscard]] std::optional<std::filesystem::path> savedCaptureFolder(const std::optional<Json>& saved);

// The format a saved preference names: "tiff" and "png" choose theirs; any
// other value, or none, is JPEG.
[[nodiscard]] int deliveryFormatForPreference(const std::optional<Json>& saved);
// The preference word of a format the format control may save ("jpeg",
// "tiff", "png"), or empty for anything else. Journal records use the same
// words.
[[nodiscard]] std::string_view deliveryFormatWord(int format);
// True for the three words a format control may save.
[[nodiscard]] bool isDeliveryFormatWord(std::string_view word);

}  // namespace ostrel::studio
