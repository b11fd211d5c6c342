/*
 * Keeps one frameless, always-on-top notice window per key, plus the settings they all draw with.
 * ShowPopup looks a key up in a registry of guarded pointers and updates that notice, creating one
 * only in create mode. Each notice sizes and places itself through the popup geometry functions
 * and counts seconds on a one-second timer until its lifetime passes. Closing stores the place and
 * stick under "rc_<key>" and leaves the registry; the constructor reads that record back. Device
 * state reaches the GUI thread through a bridge, and DevicePopupFor turns it into a mode, icon and
 * message.
 */
#include "ui/popup_windows.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/settings_store.h"
#include "core/settings_table.h"
#include "devices/device_hooks.h"
#include "ui/app_icons.h"
#include "ui/gui_thread.h"
#include "ui/logical_font.h"
#include "ui/popup_geometry.h"

namespace tarvolin::ui {

namespace {

constexpr int kMaxMessage = 1024;
constexpr int kMargin = 4;
constexpr int kMinTextWidth = 50;
// A whole title text measured lower than this gets a 16-pixel icon; otherwise it gets a 32-pixel
// one.
constexpr int kSmallIconBelowHeight = 26;
const QColor kLightEdge(0xDF, 0xEF, 0xDF);  // 0xDFEFDF
const QColor kDarkEdge(0x1F, 0x5F, 0x1F);   // 0x1F5F1F

// QPointer entries turn null when a notice is deleted, so readers skip null entries and Forget
// drops them.
std::vector<QPointer<PopupNotice>>& Notices() {
  static std::vector<QPointer<PopupNotice>> notices;
  return notices;
}

// Both closeEvent and the destructor call this, so removal does not depend on which of them runs.
void Forget(const PopupNotice* notice) {
  auto& list = Notices();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [notice](const QPointer<PopupNotice>& p) { return !p || p == notice; }),
             list.end());
}

// Returning false leaves picture unset, and LayOut then shows no icon. Both answered numbers share
// the off-hook picture.
bool PictureOf(int icon, Picture* picture) {
  switch (icon) {
    case kPopupIconClosed: *picture = Picture::kClosed; return true;
    case kPopupIconAnsweredAfterRing:
    case kPopupIconAnswered:
    case kPopupIconOffHook: *picture = Picture::kOffHook; return true;
    case kPopupIconTest: *picture = Picture::kInformation; return true;
    case kPopupIconPlayback: *picture = Picture::kPlayback; return true;
    case kPopupIconReady: *picture = Picture::kReady; return true;
    case kPopupIconRecord: *picture = Picture::kRecording; return true;
    case kPopupIconIncoming: *picture = Picture::kRinging; return true;
    default: return false;
  }
}

QString TrimTrailing(QString text) {
  int end = static_cast<int>(text.size());
  while (end > 0) {
    QChar c = text[end - 1];
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') break;
    --end;
  }
  text.truncate(end);
  return text;
}

QString SettingName(const QString& key) { return QStringLiteral("rc_") + key; }

// Lines that fit into width x height, the last one cut with an ellipsis when the text is cut.
QStringList FittedLines(const QString& text, const QFontMetrics& fm, int width, int height) {
  // Example: height 40 with line spacing 15 fits 2 lines, so a 4-line text keeps 2 and the second
  // gets the ellipsis before eliding. fit is at least 1.
  QStringList lines = text.split('\n');
  const int lineHeight = std::max(1, fm.lineSpacing());
  const int fit = std::max(1, height / lineHeight);
  bool cut = false;
  if (lines.size() > fit) {
    lines = lines.mid(0, fit);
    cut = true;
  }
  for (int i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    if (cut && i == lines.size() - 1) line += QChar(0x2026);
    lines[i] = fm.elidedText(line, Qt::ElideRight, std::max(0, width));
  }
  return lines;
}

class DevicePopupBridge : public DevicePopupSink {
 public:
  // Runs on a device thread. The strings are converted here and captured by value, so the queued
  // GUI call holds its own copies.
  void ShowDevicePopup(uint16_t state, const std::string& deviceName,
                       const std::string& displayNumber, const std::string& callerName) override {
    QString name = QString::fromStdString(deviceName);
    QString number = QString::fromStdString(displayNumber);
    QString caller = QString::fromStdString(callerName);
    PostToGui([state, name, number, caller] { ui::ShowDevicePopup(state, name, number, caller); });
  }
};

}  // namespace

PopupSettings& CurrentPopupSettings() {
  static PopupSettings settings;
  return settings;
}

void LoadPopupSettings() {
  PopupSettings& s = CurrentPopupSettings();
  s.enabled = ReadNumberSetting("popup_e") != 0;
  s.lifetime_s = ReadNumberSetting("popup_t");
  s.background = ColorFromColorRef(ReadNumberSetting("clrBg"));
  s.text = ColorFromColorRef(ReadNumberSetting("clrTx"));
  s.font = FontFromRecord(ReadPopupFont());
  // Ends here so that notices already open are laid out again with the loaded font and colours.
  ApplyPopupStyle();
}

void SavePopupFont(const QFont& font) {
  const FontRecord record = RecordFromFont(font);
  WriteValue("font", record.data(), static_cast<uint32_t>(record.size()), kSettingBinary);
}

void ApplyPopupStyle() {
  for (const QPointer<PopupNotice>& notice : std::vector<QPointer<PopupNotice>>(Notices()))
    if (notice) notice->Restyle();
}

PopupNotice* FindPopup(const QString& key) {
  for (const QPointer<PopupNotice>& notice : Notices())
    if (notice && notice->Key().compare(key, Qt::CaseInsensitive) == 0) return notice;
  return nullptr;
}

void ShowPopup(PopupMode mode, int icon, const QString& key, const QString& message) {
  if (!CurrentPopupSettings().enabled || key.isEmpty()) return;
  QString text = TrimTrailing(message.left(kMaxMessage));
  if (PopupNotice* notice = FindPopup(key)) {
    // SetContent runs before CloseSoon because every layout restarts the count at 0, which would
    // undo the shortened lifetime.
    notice->SetContent(icon, text);
    if (mode == kPopupCloseSoon) notice->CloseSoon();
    return;
  }
  // Update and close-soon calls for a key with no notice do nothing.
  if (mode != kPopupCreate) return;
  auto* notice = new PopupNotice(key, icon, text);
  Notices().emplace_back(notice);
  notice->show();
}

void ClosePopups() {
  PopupSettings& s = CurrentPopupSettings();
  const bool enabled = s.enabled;
  // With popups switched off for the loop, any ShowPopup made while notices close returns at once;
  // the earlier value is restored afterwards.
  s.enabled = false;
  // Loops over a copy because each close removes that notice from the registry through Forget.
  for (const QPointer<PopupNotice>& notice : std::vector<QPointer<PopupNotice>>(Notices())) {
    if (!notice) continue;
    notice->close();
    delete notice.data();
  }
  Notices().clear();
  s.enabled = enabled;
}

int OpenPopupCount() {
  return static_cast<int>(std::count_if(Notices().begin(), Notices().end(),
                                        [](const QPointer<PopupNotice>& p) { return !p.isNull(); }));
}

// ---- the notice ----

PopupNotice::PopupNotice(const QString& key, int icon, const QString& message)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      key_(key),
      icon_number_(icon),
      message_(message) {
  // Shown without activation or focus so the window in use keeps its input. WA_DeleteOnClose makes
  // each close also delete the notice.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::SizeAllCursor);
  setWindowTitle(TitleText());
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &PopupNotice::Tick);
  timer_.start();
  // Only this first layout reads the stored place; later layouts keep the current spot or corner.
  LayOut(true);
}

PopupNotice::~PopupNotice() { Forget(this); }

QString PopupNotice::TitleText() const {
  // Example: icon 182, key "Line1" and message "Hi" give "182;Line1;Hi".
  return QStringLiteral("%1;%2;").arg(icon_number_).arg(key_) + message_;
}

QString PopupNotice::DisplayText() const {
  QString text = message_;
  // CR LF is replaced first, so "a\r\nb" gives one break, not two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace('\r', '\n');
  return text;
}

void PopupNotice::SetContent(int icon, const QString& message) {
  icon_number_ = icon;
  message_ = message;
  setWindowTitle(TitleText());
  LayOut(false);
}

void PopupNotice::Restyle() { LayOut(false); }

void PopupNotice::CloseSoon() {
  const int lifetime = static_cast<int>(CurrentPopupSettings().lifetime_s);
  const int soon = static_cast<int>(kPopupCloseSoonSeconds);
  // Tick closes once the count reaches the lifetime. Lifetime 600 sets 594, which closes 6 ticks
  // later; lifetime 4 sets 4, which closes at the next tick.
  seconds_ = lifetime >= soon ? lifetime - soon : lifetime;
}

void PopupNotice::Tick() {
  if (closed_) return;
  ++seconds_;
  const PopupSettings& s = CurrentPopupSettings();
  // A negative count is read as 0. Switching popups off closes each notice at its next tick.
  if (!s.enabled || static_cast<uint32_t>(std::max(seconds_, 0)) >= s.lifetime_s) close();
}

QRect PopupNotice::WorkArea() const {
  QScreen* screen = nullptr;
  // Only a visible or sized notice uses the screen under its centre. Otherwise the primary screen
  // is used, or a fixed rectangle when there is no screen.
  if (isVisible() || !geometry().isEmpty()) screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void PopupNotice::LayOut(bool withPlacement) {
  const PopupSettings& s = CurrentPopupSettings();
  QPoint topLeft = pos();
  QRect workArea = WorkArea();
  // The stored record holds x, y and stick. A stick that is not a corner is dropped, and the work
  // area is the screen under the stored point, or the primary one.
  if (withPlacement) {
    QRect primary = QGuiApplication::primaryScreen()
                        ? QGuiApplication::primaryScreen()->availableGeometry()
                        : workArea;
    std::array<int32_t, 4> stored{};
    const QByteArray name = SettingName(key_).toUtf8();
    if (ReadValue(name.constData(), stored.data(), sizeof stored) == kSettingBinary) {
      topLeft = QPoint(stored[0], stored[1]);
      stick_ = IsPopupCorner(stored[2]) ? stored[2] : kStickNone;
      QScreen* screen = QGuiApplication::screenAt(topLeft);
      workArea = screen ? screen->availableGeometry() : primary;
    } else {
      workArea = primary;
      topLeft = DefaultPopupTopLeft(workArea);
      stick_ = kStickNone;
    }
  }

  const QFontMetrics fm(s.font);
  const QRect unlimited(0, 0, 100000, 100000);
  // The icon size is measured on the whole title text, including the icon number and key, not on
  // the shown message alone.
  QString whole = TitleText();
  whole.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const int wholeHeight = fm.boundingRect(unlimited, Qt::AlignLeft | Qt::AlignTop, whole).height();
  const int iconSize = wholeHeight < kSmallIconBelowHeight ? 16 : 32;
  Picture picture;
  if (PictureOf(icon_number_, &picture)) {
    // The icon is rebuilt only when its number changed since the last layout.
    if (loaded_icon_ != icon_number_) {
      icon_ = MakeIcon(picture);
      loaded_icon_ = icon_number_;
    }
    icon_size_ = iconSize;
  } else {
    icon_ = QIcon();
    loaded_icon_ = -1;
    icon_size_ = 0;
  }

  QRect text = fm.boundingRect(unlimited, Qt::AlignLeft | Qt::AlignTop, DisplayText());
  // Example: a 120x30 text with a 32 icon gives width 120+8+34 = 162 and height max(38, 40) = 40.
  // A text narrower than 50 counts as 50.
  int width = std::max(text.width(), kMinTextWidth) + 2 * kMargin;
  int height = text.height() + 2 * kMargin;
  if (icon_size_) {
    width += icon_size_ + 2;
    height = std::max(height, icon_size_ + 2 * kMargin);
  }
  // A stuck notice returns to its corner at every layout, so a longer text grows it away from that
  // corner.
  QRect placed = LayoutPopupRect(topLeft, QSize(width, height), stick_, workArea);
  resize(placed.size());
  move(placed.topLeft());
  update();
  // Every layout, including a restyle, restarts the lifetime count.
  seconds_ = 0;
}

void PopupNotice::SavePlace() {
  std::array<int32_t, 4> stored{static_cast<int32_t>(x()), static_cast<int32_t>(y()), stick_, 0};
  const QByteArray name = SettingName(key_).toUtf8();
  WriteValue(name.constData(), stored.data(), sizeof stored, kSettingBinary);
}

void PopupNotice::paintEvent(QPaintEvent*) {
  const PopupSettings& s = CurrentPopupSettings();
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, s.background);
  p.setPen(kLightEdge);
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.drawLine(r.topLeft(), r.topRight());
  p.setPen(kDarkEdge);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());

  QRect textArea = r.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  if (icon_size_) {
    textArea.setLeft(textArea.left() + icon_size_ + 2);
    icon_.paint(&p, QRect(kMargin, kMargin, icon_size_, icon_size_));
  }
  p.setFont(s.font);
  p.setPen(s.text);
  const QFontMetrics fm(s.font);
  // Lines are fitted at paint time to the space left beside the icon, so a text too large for it
  // ends in an ellipsis.
  const QStringList lines = FittedLines(DisplayText(), fm, textArea.width(), textArea.height());
  p.drawText(textArea, Qt::AlignLeft | Qt::AlignTop, lines.join('\n'));
}

void PopupNotice::BeginDrag(const QPoint& globalCursor) {
  dragging_ = true;
  drag_cursor_ = globalCursor;
  // Each move is computed afresh from the cursor and rectangle at the press, not from the previous
  // move.
  drag_start_ = geometry();
}

void PopupNotice::DragTo(const QPoint& globalCursor) {
  if (!dragging_) return;
  // The stick becomes the snapped corner, or none when this spot snaps nowhere; only the position
  // changes.
  PopupDrag drag = DragPopupRect(drag_start_, globalCursor - drag_cursor_, WorkArea());
  move(drag.rect.topLeft());
  stick_ = drag.stick;
}

void PopupNotice::EndDrag() { dragging_ = false; }

void PopupNotice::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  // A press during a drag ends it instead of starting a new one.
  if (dragging_) {
    EndDrag();
  } else {
    BeginDrag(event->globalPosition().toPoint());
  }
}

void PopupNotice::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) DragTo(event->globalPosition().toPoint());
}

void PopupNotice::mouseReleaseEvent(QMouseEvent*) { EndDrag(); }

void PopupNotice::mouseDoubleClickEvent(QMouseEvent* event) {
  // Closing here also stores the notice's place through closeEvent.
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
    EndDrag();
    close();
  }
}

void PopupNotice::closeEvent(QCloseEvent* event) {
  // closed_ makes saving and removal run once, even if close is requested again.
  if (!closed_) {
    closed_ = true;
    timer_.stop();
    EndDrag();
    SavePlace();
    Forget(this);
  }
  event->accept();
}

// ---- device notices ----

DevicePopupContent DevicePopupFor(uint16_t state, const QString& displayNumber,
                                  const QString& callerName) {
  constexpr uint16_t kReady = 0x0001, kLocalOffHook = 0x0002, kLineTaken = 0x0004,
                     kPlaying = 0x0008, kRecording = 0x0010, kRinging = 0x0020,
                     kHasRung = 0x0040, kBreak = 0x0200;
  DevicePopupContent c;
  // Used when the line is taken without play or record, and in the last case; the has-rung bit
  // picks the after-ring icon.
  const int idleIcon = (state & kHasRung) ? kPopupIconAnsweredAfterRing : kPopupIconAnswered;
  // The first match wins, in the order: ready bit alone, missing ready bit, break, line taken,
  // ringing, off hook. So ringing while the line is taken shows the line-taken case.
  if (state == kReady) {
    c = {kPopupCloseSoon, kPopupIconReady, QStringLiteral("Ready"), {}};
  } else if (!(state & kReady)) {
    c = {kPopupCloseSoon, kPopupIconClosed, QStringLiteral("Device closed"), {}};
  } else if (state & kBreak) {
    c = {kPopupCloseSoon, kPopupIconClosed, QStringLiteral("Disconnected"), {}};
  } else if (state & kLineTaken) {
    if (state & kRecording) {
      c = {kPopupUpdateOnly, kPopupIconRecord, QStringLiteral("Record"), {}};
    } else if (state & kPlaying) {
      c = {kPopupUpdateOnly, kPopupIconPlayback, QStringLiteral("Playback"), {}};
    } else {
      c = {kPopupUpdateOnly, idleIcon, QStringLiteral("Answering a call"), {}};
    }
  } else if (state & kRinging) {
    // Only ringing and off hook create a notice; the other cases update or close one that is
    // already open.
    c = {kPopupCreate, kPopupIconIncoming, QStringLiteral("Incoming call"), {}};
  } else if (state & kLocalOffHook) {
    c = {kPopupCreate, kPopupIconOffHook, QStringLiteral("Off hook"), {}};
  } else {
    c = {kPopupUpdateOnly, idleIcon, QString(), {}};
  }
  // Example: caller "A", number "42" and "Off hook" give "A\r\n42\r\nOff hook". Without caller and
  // number the message is the status alone, which can be empty.
  QString message = callerName;
  if (!displayNumber.isEmpty()) message += QStringLiteral("\r\n") + displayNumber;
  if (!message.isEmpty()) message += QStringLiteral("\r\n");
  message += c.status;
  c.message = message;
  return c;
}

void ShowDevicePopup(uint16_t state, const QString& deviceName, const QString& displayNumber,
                     const QString& callerName) {
  DevicePopupContent c = DevicePopupFor(state, displayNumber, callerName);
  ShowPopup(c.mode, c.icon, deviceName, c.message);
}

void InstallDevicePopups(bool install) {
  // The bridge outlives every device thread that may still hold it.
  static DevicePopupBridge bridge;
  SetDevicePopupSink(install ? &bridge : nullptr);
}

}  // namespace tarvolin::ui
