// One worker thread of a settings page at a time: its body runs off the GUI thread, its
// completion on the GUI thread (dropped when the page is gone). A new start is refused while
// the previous worker runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/threads.h"

namespace tarvolin::ui {

class PageWorker {
 public:
  explicit PageWorker(QObject* owner) : owner_(owner) {}
  ~PageWorker() { Stop(0); }
  PageWorker(const PageWorker&) = delete;
  PageWorker& operator=(const PageWorker&) = delete;

  // True from Start until the completion has run on the GUI thread.
  bool Busy() const { return busy_; }

  // Runs body on a new thread, then done on the GUI thread. False (nothing started) while
  // the previous worker is busy or when the thread cannot be created.
  bool Start(std::function<void()> body, std::function<void()> done);

  // Waits up to graceMs for the worker, then asks it to stop and waits up to 5 s more;
  // a worker that still runs is left to finish on its own (it only holds copies and the
  // page's guarded pointer). Its completion is not run.
  void Stop(uint32_t graceMs);

 private:
  QPointer<QObject> owner_;
  std::unique_ptr<WorkerThread> thread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool busy_ = false;
};

}  // namespace tarvolin::ui
