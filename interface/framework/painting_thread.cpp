#include "interface/framework/painting_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace tavrin::framework {

namespace {

class PaintingThread;
PaintingThread& painting();

// The pool's thread, serving one job at a time until the application object
// goes (its pool waits for every task before it is deleted).
class PaintingThread {
 public:
  void run(const std::function<void()>& paint) {
    std::lock_guard turn(turns_);
    std::unique_lock lock(mutex_);
    if (!running_ && !start()) {
      lock.unlock();
      paint();
      return;
    }
    job_ = &paint;
    done_ = false;
    failure_ = nullptr;
    // Woken outside the lock, the painting thread need not wait for it again.
    lock.unlock();
    changed_.notify_all();
    lock.lock();
    changed_.wait(lock, [this] { return done_; });
    if (auto failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
  }

  void stop() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !running_; });
    stopping_ = false;
    if (pool_) pool_->setMaxThreadCount(pool_->maxThreadCount() - 1);
    pool_ = nullptr;
  }

 private:
  // Under the lock. The pool gets one thread more, so that this one takes
  // none of the threads others count on.
  bool start() {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool) return false;
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
    if (!pool->tryStart([this] { serve(); })) {
      pool->setMaxThreadCount(pool->maxThreadCount() - 1);
      return false;
    }
    pool_ = pool;
    running_ = true;
    qAddPostRoutine([] { painting().stop(); });
    return true;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return job_ || stopping_; });
      if (!job_) break;
      const auto* job = std::exchange(job_, nullptr);
      lock.unlock();
      try {
        (*job)();
      } catch (...) {
        failure_ = std::current_exception();
      }
      lock.lock();
      done_ = true;
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
    running_ = false;
    changed_.notify_all();
  }

  std::mutex turns_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  std::exception_ptr failure_;
  QThreadPool* pool_ = nullptr;
  bool running_ = false, stopping_ = false, done_ = false;
};

// Never destroyed: its thread may outlive static destruction when the
// application object is never deleted.
PaintingThread& painting() {
  static auto* thread = new PaintingThread;
  return *thread;
}

thread_local bool painting_here = false;

}  // namespace

PaintingHere::PaintingHere() : outer_(std::exchange(painting_here, true)) {}

PaintingHere::~PaintingHere() { painting_here = outer_; }

void on_painting_thread(const std::function<void()>& paint) {
  QThreadPool* pool = QCoreApplication::instance() && !QCoreApplication::closingDown()
                          ? QThreadPool::globalInstance()
                          : nullptr;
  if (painting_here || !pool || pool->contains(QThread::currentThread())) return paint();
  painting().run(paint);
}

}  // namespace tavrin::framework
