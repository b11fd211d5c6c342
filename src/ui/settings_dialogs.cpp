/*
 * Builds the standard message boxes and choosers behind the SettingsDialogs hooks. It keeps one
 * shared set that tests may overwrite member by member until ResetSettingsDialogHooks rebuilds it.
 */
#include "ui/settings_dialogs.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace tarvolin::ui {

namespace {

SettingsDialogs StandardDialogs() {
  SettingsDialogs d;
  d.confirm = [](QWidget* parent, const QString& title, const QString& text) {
    // Cancel is the default button, so pressing Enter without choosing answers no.
    return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
  };
  d.error = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
  };
  d.choose_font = [](QWidget* parent, QFont* font) {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, *font, parent);
    if (ok) *font = chosen;
    return ok;
  };
  d.choose_colour = [](QWidget* parent, const QColor& start) {
    return QColorDialog::getColor(start, parent);
  };
  d.pick_window = [](QWidget* parent, const QStringList& titles, QString* title) {
    bool ok = false;
    // A non-editable list that starts at the first title. With no titles, OK yields an empty
    // choice, which returns false even though *title is set.
    QString chosen = QInputDialog::getItem(parent, QObject::tr("Pick"),
                                           QObject::tr("Running applications:"), titles, 0,
                                           false, &ok);
    if (ok) *title = chosen;
    return ok && !chosen.isEmpty();
  };
  return d;
}

}  // namespace

SettingsDialogs& SettingsDialogHooks() {
  // Built on first call and kept for the whole run, so replacements made by tests last until
  // reset.
  static SettingsDialogs dialogs = StandardDialogs();
  return dialogs;
}

void ResetSettingsDialogHooks() { SettingsDialogHooks() = StandardDialogs(); }

}  // namespace tarvolin::ui
