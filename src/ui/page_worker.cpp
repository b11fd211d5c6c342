#include "ui/page_worker.h"

#include "ui/gui_thread.h"

namespace tarvolin::ui {

bool PageWorker::Start(std::function<void()> body, std::function<void()> done) {
  if (busy_) return false;
  if (thread_) thread_->WaitForEnd(0xFFFFFFFFu);  // ended already: its completion ran
  thread_ = std::make_unique<WorkerThread>();
  busy_ = true;
  std::weak_ptr<bool> alive = alive_;
  QPointer<QObject> owner = owner_;
  bool* busy = &busy_;
  const bool started = thread_->Start([body = std::move(body), done = std::move(done), alive, owner, busy] {
    body();
    PostToGui([done, alive, owner, busy] {
      // The page and this worker object still exist: hand over the result.
      if (!owner || alive.expired()) return;
      *busy = false;
      if (done) done();
    });
  });
  if (!started) {
    busy_ = false;
    thread_.reset();
  }
  return started;
}

void PageWorker::Stop(uint32_t graceMs) {
  alive_ = std::make_shared<bool>(true);  // completions of the old worker are dropped
  busy_ = false;
  if (!thread_) return;
  if (!thread_->WaitForEnd(graceMs)) {
    PostStopThreadMessage(thread_->Id());
    if (!thread_->WaitForEnd(5000)) thread_->Abandon();
  }
  thread_.reset();
}

}  // namespace tarvolin::ui
