/*
 * Loads the logo from the resource folder as a PNG; a failed load gives a new null image, which
 * callers detect with isNull().
 */
#include "studio/app/workspace_logo.h"

#include <QString>

#include "studio/app/application_icon.h"

namespace ostrel::studio {
namespace {

constexpr const char* kLogoFileName = "OstrelLogo-Lockup.png";

}  // namespace

QImage loadWorkspaceLogo(const std::filesystem::path& executable) {
  QImage logo;
  if (!logo.load(QString::fromStdString((resourceFolderOf(executable) / kLogoFileName).string()), "PNG")) return {};
  return logo;
}

}  // namespace ostrel::studio
