// The questions and standard dialogs of the settings pages, replaceable so that tests can
// answer them without a modal dialog. Every member is set to the standard dialog by default.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tarvolin::ui {

struct SettingsDialogs {
  // A question with OK and Cancel: true on OK.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
  // An error to show.
  std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
  // The font chooser, started from *font; true (and *font set) on OK.
  std::function<bool(QWidget* parent, QFont* font)> choose_font;
  // The colour chooser, started from the colour; the chosen colour, invalid on Cancel.
  std::function<QColor(QWidget* parent, const QColor& start)> choose_colour;
  // Picks one of the running applications' titles; true (and *title set) on OK.
  std::function<bool(QWidget* parent, const QStringList& titles, QString* title)> pick_window;
};

// The dialogs in use (GUI thread).
SettingsDialogs& SettingsDialogHooks();
// Puts the standard dialogs back.
void ResetSettingsDialogHooks();

}  // namespace tarvolin::ui
