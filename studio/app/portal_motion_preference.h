#pragma once

// The desktop's wish for less motion, read from the XDG desktop portal's
// Settings interface: "enable-animations" of "org.gnome.desktop.interface"
// false means reduce motion. The portal is asked once, asynchronously, so
// start-up never waits for it; until it answers, and when no portal answers
// at all, animations stay on. Later changes arrive as its SettingChanged
// signal.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include "studio/workspace/motion_preference.h"

namespace ostrel::studio {

// The portal's value of "enable-animations" as a reduce-motion answer (the
// portal may wrap it in one variant more than its signature says); nothing
// for a value that is not a boolean.
[[nodiscard]] std::optional<bool> reduceMotionFromPortalValue(const QVariant& value);

class PortalMotionPreference final : public QObject, public MotionPreference {
  Q_OBJECT

 public:
  // Lives on the main thread; `bus` is normally the session bus.
  explicit PortalMotionPreference(QDBusConnection bus);

  [[nodiscard]] bool reduceMotion() const override { return reduceMotion_; }

 private slots:
  void settingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

 private:
  void readCurrentValue();
  void apply(std::optional<bool> reduce);

  QDBusConnection bus_;
  bool reduceMotion_ = false;
  // A change signalled before the first read's reply is newer than that reply.
  bool changeSeen_ = false;
};

}  // namespace ostrel::studio
