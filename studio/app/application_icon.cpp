/*
 * Locates the application icon relative to the executable and loads it, with any load failure
 * becoming an empty result.
 */
#include "studio/app/application_icon.h"

#include <QPixmap>
#include <QString>

namespace ostrel::studio {
namespace {

constexpr const char* kIconFileName = "OstrelStudio.png";

}  // namespace

std::filesystem::path resourceFolderOf(const std::filesystem::path& executable) {
  // Works on the path's text alone, leaving symlinks unresolved: /opt/bin/app gives
  // /opt/share/ostrel-studio.
  return (executable.parent_path() / ".." / "share" / "ostrel-studio").lexically_normal();
}

std::optional<QIcon> loadApplicationIcon(const std::filesystem::path& executable) {
  // A QPixmap needs the QGuiApplication to exist already.
  QPixmap image;
  if (!image.load(QString::fromStdString((resourceFolderOf(executable) / kIconFileName).string()))) return std::nullopt;
  return QIcon(image);
}

}  // namespace ostrel::studio
