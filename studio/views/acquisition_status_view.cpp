/*
 * Paints the status strip and keeps its two endless animations in step with StatusStripModel. Each
 * setter changes the model first; phase, text and fraction then pass the returned StripChange to
 * apply, which decides what to restart, repaint and announce. The animations write dotOpacity_ and
 * slideCentre_, which paintEvent reads. A change of the motion preference enters through
 * updateSignal, since it can affect both the pulse and the slide.
 */
#include "studio/views/acquisition_status_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRadialGradient>
#include <QRectF>

#include <mutex>

#include "common/digest.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/qt_text.h"
#include "studio/views/workspace_style.h"

namespace ostrel::studio {
namespace {

const QString kObjectName = QStringLiteral("acquisition-status");
constexpr int kTitlePointSize = 12;
// One pulse is 1 to the lowest opacity and back, each half as long as the other.
constexpr int kPulseCycleMilliseconds = static_cast<int>(kPulseHalfCycleSeconds * 2 * 1000);
// Only the initial duration; updateProgress replaces it with the cycle of each slide it starts.
constexpr int kSlideCycleMilliseconds = static_cast<int>(kSlideCycleSeconds * 1000);
// Qt repeats an animation with loop count -1 until it is stopped.
constexpr int kForever = -1;

QRectF qtRect(const StripRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

QString qtOptionalText(const std::optional<std::string>& text) { return text ? qtText(*text) : QString(); }

// What assistive technology reads of the strip.
class AcquisitionStatusAccessible final : public QAccessibleWidget {
 public:
  explicit AcquisitionStatusAccessible(OstrelAcquisitionStatusView* view)
      : QAccessibleWidget(view, QAccessible::StaticText), view_(view) {}

  // Reads the view's model on each request, so there is no second copy of the texts to keep in
  // step.
  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return view_->displayTitle();
      case QAccessible::Description:
        return qtOptionalText(view_->model().accessibilityHelp());
      case QAccessible::Value:
        return qtOptionalText(view_->model().accessibilityValue());
      default:
        return QAccessibleWidget::text(kind);
    }
  }

 private:
  OstrelAcquisitionStatusView* view_;
};

// Qt asks the factory about objects of other classes too; a null result leaves those to the
// remaining factories.
QAccessibleInterface* accessibleStatusStrip(const QString& className, QObject* object) {
  static_cast<void>(className);
  if (auto* view = dynamic_cast<OstrelAcquisitionStatusView*>(object)) return new AcquisitionStatusAccessible(view);
  return nullptr;
}

// Several strips can exist in one process, but the factory must be registered only once.
void installAccessibilityOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&accessibleStatusStrip); });
}

}  // namespace

OstrelAcquisitionStatusView::OstrelAcquisitionStatusView(MotionPreference& motion, QWidget* parent)
    : QWidget(parent), motion_(motion) {
  installAccessibilityOnce();
  setObjectName(kObjectName);

  // Start and end are both 1.0, so one loop joins the next without a jump; the lowest opacity lies
  // at the halfway key.
  pulse_.setStartValue(1.0);
  pulse_.setKeyValueAt(0.5, kPulseLowestOpacity);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(kPulseCycleMilliseconds);
  pulse_.setLoopCount(kForever);
  QObject::connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    dotOpacity_ = value.toDouble();
    update();
  });
  slide_.setDuration(kSlideCycleMilliseconds);
  slide_.setLoopCount(kForever);
  QObject::connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    slideCentre_ = value.toDouble();
    update();
  });

  // Registered after both animations are set up, because the callback may start either of them.
  motionObservation_ = motion_.observe([this] { updateSignal(); });
  updateSignal();
}

// The body runs while all members still exist. Then motionObservation_, declared last, is
// destroyed first, before the animations its callback would use.
OstrelAcquisitionStatusView::~OstrelAcquisitionStatusView() {
  pulse_.stop();
  slide_.stop();
}

void OstrelAcquisitionStatusView::setPhase(OstrelCapturePhase phase) { apply(model_.setPhase(phase)); }

void OstrelAcquisitionStatusView::setStatusText(const QString& text) {
  // StripChange has no part in the description's announcement, so the help text is copied before
  // the change and compared afterwards. A new idle word that leaves the help text alone announces
  // no new description.
  const std::optional<std::string> helpBefore = model_.accessibilityHelp();
  apply(model_.setStatusText(text.toStdString()));
  if (model_.accessibilityHelp() != helpBefore) announce(QAccessible::DescriptionChanged);
}

void OstrelAcquisitionStatusView::setProgressFraction(double fraction) { apply(model_.setProgressFraction(fraction)); }

// Does not go through apply, so no repaint is requested and no animation is touched; only a
// changed accessible value is announced.
void OstrelAcquisitionStatusView::setProgressDetail(const QString& detail) {
  const std::optional<std::string> valueBefore = model_.accessibilityValue();
  model_.setProgressDetail(detail.toStdString());
  if (model_.accessibilityValue() != valueBefore) announce(QAccessible::ValueChanged);
}

QString OstrelAcquisitionStatusView::statusText() const { return qtText(model_.statusText()); }

QString OstrelAcquisitionStatusView::progressDetail() const { return qtText(model_.progressDetail()); }

QString OstrelAcquisitionStatusView::displayTitle() const { return qtText(model_.displayTitle()); }

bool OstrelAcquisitionStatusView::pulseRunning() const { return pulse_.state() == QAbstractAnimation::Running; }

bool OstrelAcquisitionStatusView::slideRunning() const { return slide_.state() == QAbstractAnimation::Running; }

QSize OstrelAcquisitionStatusView::sizeHint() const { return {QWidget::sizeHint().width(), kStatusStripHeight}; }

// A signal change already updates the progress through updateSignal, hence the else. The title is
// the accessible name, so a redraw also announces the name, and the value is announced once even
// when both signal and progress changed.
void OstrelAcquisitionStatusView::apply(StripChange change) {
  if (change.signal) {
    updateSignal();
  } else if (change.progress) {
    updateProgress();
  }
  if (change.redraw) {
    update();
    announce(QAccessible::NameChanged);
  }
  if (change.signal || change.progress) announce(QAccessible::ValueChanged);
}

void OstrelAcquisitionStatusView::updateSignal() {
  // The colour switches at once; only the pulse is animated.
  pulse_.stop();
  // Back to full opacity, so a dot whose pulse is not wanted does not stay frozen halfway through
  // a fade.
  dotOpacity_ = 1.0;
  if (model_.pulseWanted(motion_.reduceMotion())) pulse_.start();
  updateProgress();
  update();
}

// Works out the bar for the current size and motion preference, then lets the tracker compare it
// with the slide that is or is not running. Its answer may stop the slide, start one, or leave it
// going, so frequent progress updates need not restart the movement.
void OstrelAcquisitionStatusView::updateProgress() {
  const ProgressBarLook bar = model_.progressBar(width(), height(), motion_.reduceMotion());
  const SlideInstruction instruction = slideTracker_.update(bar, slideRunning());
  if (instruction.stopRunning) slide_.stop();
  if (instruction.start) {
    slide_.setStartValue(instruction.start->fromCentreX);
    slide_.setEndValue(instruction.start->toCentreX);
    // Seconds become whole milliseconds: a cycle of 1.25 gives 1250.
    slide_.setDuration(static_cast<int>(instruction.start->cycleSeconds * 1000));
    // Set before the start, so that a paint does not show the segment where an earlier slide left
    // it.
    slideCentre_ = instruction.start->fromCentreX;
    slide_.start();
  }
  update();
}

// Takes the event kind as an int, so the header needs no accessibility include. Nothing is built
// when no assistive technology is listening.
void OstrelAcquisitionStatusView::announce(int accessibleEvent) {
  if (!QAccessible::isActive()) return;
  const auto kind = static_cast<QAccessible::Event>(accessibleEvent);
  // Qt has a separate event class for value changes, which carries the new value with it.
  if (kind == QAccessible::ValueChanged) {
    QAccessibleValueChangeEvent event(this, qtOptionalText(model_.accessibilityValue()));
    return QAccessible::updateAccessibility(&event);
  }
  QAccessibleEvent event(this, kind);
  QAccessible::updateAccessibility(&event);
}

void OstrelAcquisitionStatusView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar depends on the width, so a running slide may need new end points after a resize.
  updateProgress();
}

void OstrelAcquisitionStatusView::paintEvent(QPaintEvent* event) {
  static_cast<void>(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const StripPaint look = model_.paint(width(), height());

  painter.fillRect(rect(), toQColor(look.background));
  painter.fillRect(rect(), toQColor(look.tint));
  QFont font = painter.font();
  setDesignPointSize(font, kTitlePointSize);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(toQColor(look.titleColor));
  painter.drawText(qtRect(look.titleFrame), Qt::AlignLeft | Qt::AlignVCenter, displayTitle());
  painter.fillRect(qtRect(look.hairline), toQColor(look.hairlineColor));

  // The dot with its soft glow, both at the pulse's opacity.
  const SignalDotLook dot = model_.signalDot(height());
  const QRectF dotRect = qtRect(dot.frame);
  const double dotRadius = dot.frame.width / 2.0;
  painter.save();
  painter.setOpacity(dotOpacity_);
  painter.setPen(Qt::NoPen);
  // Gradient stops are fractions of the outer radius. A dot 8 wide with a glow radius of 4 has
  // radius 4 inside an outer radius of 8, so the fade begins at 0.5, the dot's edge, and reaches
  // zero at 1.0.
  QRadialGradient glow(dotRect.center(), dotRadius + dot.glowRadius);
  glow.setColorAt(dotRadius / (dotRadius + dot.glowRadius), toQColor(dot.color.withAlpha(dot.glowOpacity)));
  glow.setColorAt(1.0, toQColor(dot.color.withAlpha(0.0)));
  painter.setBrush(glow);
  painter.drawEllipse(dotRect.center(), dotRadius + dot.glowRadius, dotRadius + dot.glowRadius);
  // The solid dot covers the flat middle of the glow.
  painter.setBrush(toQColor(dot.color));
  painter.drawEllipse(dotRect);
  painter.restore();

  const ProgressBarLook bar = model_.progressBar(width(), height(), motion_.reduceMotion());
  if (!bar.trackVisible) return;
  const QRectF track = qtRect(bar.track);
  // The bar comes last because its render hint and clip are not restored; they end with this
  // painter.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(track, toQColor(bar.trackColor));
  // Cuts off the part of a sliding segment that reaches past either end of the track.
  painter.setClipRect(track);
  QRectF fill = qtRect(bar.fill).translated(track.topLeft());
  // The animation gives the segment's centre relative to the track. With a fill 40 wide, centre 30
  // puts its left edge at 10, and centre 10 puts it at -10, where the clip hides a quarter of it.
  if (slideRunning()) fill.moveLeft(track.left() + slideCentre_ - bar.fill.width / 2.0);
  painter.fillRect(fill, toQColor(bar.fillColor));
}

}  // namespace ostrel::studio
