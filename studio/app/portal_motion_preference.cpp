/*
 * Keeps one reduce-motion flag in step with the desktop's setting. The first read's reply and
 * later change signals pass through the same unwrapping function into apply(), which alone changes
 * the flag and then calls notifyChanged(). Both arrive through the event loop of this object's
 * thread, so the flag needs no lock.
 */
#include "studio/app/portal_motion_preference.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace ostrel::studio {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kReadMethod = QStringLiteral("Read");
const QString kSettingChangedSignal = QStringLiteral("SettingChanged");
const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimationsKey = QStringLiteral("enable-animations");
// How long the first read may stay unanswered before animations stay on.
constexpr int kReadTimeoutMilliseconds = 2000;

}  // namespace

std::optional<bool> reduceMotionFromPortalValue(const QVariant& value) {
  QVariant unwrapped = value;
  // The layers are peeled until a plain value is left: false inside two variants unwraps to false
  // and returns true, reduce motion.
  while (unwrapped.metaType() == QMetaType::fromType<QDBusVariant>()) {
    unwrapped = unwrapped.value<QDBusVariant>().variant();
  }
  if (unwrapped.metaType() != QMetaType::fromType<bool>()) return std::nullopt;
  return !unwrapped.toBool();
}

PortalMotionPreference::PortalMotionPreference(QDBusConnection bus) : bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // Subscribed before the read, so a change made while the read is under way is not missed.
  bus_.connect(kPortalService, kPortalPath, kSettingsInterface, kSettingChangedSignal, this,
               SLOT(settingChanged(QString, QString, QDBusVariant)));
  readCurrentValue();
}

void PortalMotionPreference::readCurrentValue() {
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, kReadMethod);
  read << kInterfaceNamespace << kEnableAnimationsKey;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, kReadTimeoutMilliseconds), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // A timeout counts as an error and leaves the flag as it was; after a signalled change the
    // reply may be stale and is dropped.
    if (reply.isError() || changeSeen_) return;
    apply(reduceMotionFromPortalValue(QVariant::fromValue(reply.value())));
  });
}

void PortalMotionPreference::settingChanged(const QString& settingNamespace, const QString& key,
                                            const QDBusVariant& value) {
  if (settingNamespace != kInterfaceNamespace || key != kEnableAnimationsKey) return;
  changeSeen_ = true;
  apply(reduceMotionFromPortalValue(QVariant::fromValue(value)));
}

void PortalMotionPreference::apply(std::optional<bool> reduce) {
  // An unusable value keeps the last answer, and a repeated one notifies nobody.
  if (!reduce || *reduce == reduceMotion_) return;
  reduceMotion_ = *reduce;
  notifyChanged();
}

}  // namespace ostrel::studio
