#include "ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

namespace tarvolin::ui {

namespace {

std::mutex& PostLock() {
  static std::mutex lock;
  return lock;
}
bool g_accepts = false;

}  // namespace

void PostToGui(std::function<void()> fn) {
  // The lock keeps the application from going away between the check and the post;
  // posting only queues, it never waits for the GUI thread.
  std::lock_guard<std::mutex> hold(PostLock());
  QCoreApplication* app = QCoreApplication::instance();
  if (!g_accepts || !app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void SetGuiAcceptsPosts(bool accepts) {
  std::lock_guard<std::mutex> hold(PostLock());
  g_accepts = accepts;
}

}  // namespace tarvolin::ui
