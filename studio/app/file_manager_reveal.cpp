/*
 * Encodes a path as a file URL and sends it to the file manager in a single D-Bus call; the result
 * of sending is dropped, so callers learn of no failure.
 */
#include "studio/app/file_manager_reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ostrel::studio {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
constexpr const char* kShowItems = "ShowItems";

}  // namespace

void showInFileManager(const std::filesystem::path& item) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, kShowItems);
  const QUrl url = QUrl::fromLocalFile(QFile::decodeName(item.c_str()));
  call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
  static_cast<void>(QDBusConnection::sessionBus().send(call));
}

}  // namespace ostrel::studio
