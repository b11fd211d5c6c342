// The frame every program window shares: one window per kind in the window table, the
// title " :: Tarvolin", the placement remembered in "dlg<template>", the File, Window and
// Help menus, and the data handed to the window when it is opened (again).
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>

#include "ui/window_placement.h"

class QMenu;

namespace tarvolin::ui {

class ProgramWindow : public QMainWindow {
  Q_OBJECT

 public:
  ProgramWindow(uint32_t templateId, const QString& title, QWidget* parent = nullptr);
  ~ProgramWindow() override;

  uint32_t TemplateId() const { return template_id_; }

  // The title before " :: Tarvolin".
  void SetBaseTitle(const QString& title);
  QString BaseTitle() const { return base_title_; }

  // The File menu, made on first use; the kind adds its entries, "Exit" is added last by
  // FinishMenus.
  QMenu* FileMenu();
  // Adds File > Exit, the Window menu and the Help menu behind the kind's own menus. Kinds
  // call it once, at the end of their constructor.
  void FinishMenus();

  // The data handed by OpenWindow: about to be replaced, and ready (after creation and
  // after every replacement). Kinds override what they need.
  virtual void DataReplacing() {}
  virtual void DataReady(const QByteArray& data) { (void)data; }
  const QByteArray& Data() const { return data_; }
  void SetData(const QByteArray& data);

  // File > Exit and the close box: most kinds close; the Program Log only hides.
  virtual bool CloseOnlyHides() const { return false; }

  // The current placement, and applying a stored one (show false keeps the window hidden
  // whatever the placement says).
  WindowPlacement CurrentPlacement() const;
  void ApplyPlacement(const WindowPlacement& placement, bool show);

  // Restores, shows and raises the window.
  void BringForward();

  // Closes for good, even a kind that only hides (program exit).
  void Destroy();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // True while Destroy closes the window: a kind must not keep itself open then.
  bool Destroying() const { return destroying_; }

 private:
  uint32_t template_id_;
  QString base_title_;
  QByteArray data_;
  QMenu* file_menu_ = nullptr;
  bool destroying_ = false;
  bool placement_saved_ = false;
};

}  // namespace tarvolin::ui
