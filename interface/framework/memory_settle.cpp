#include "interface/framework/memory_settle.h"

#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace tavrin::framework {

namespace {

unsigned settles = 0;
std::chrono::milliseconds last_rest{0};

struct Settle {
  QPointer<QTimer> timer;
  QElapsedTimer since_change;
};

Settle& settle() {
  static Settle s;
  return s;
}

}  // namespace

void give_back_freed_heap() {
  ++settles;
  ::malloc_trim(0);
}

void settle_memory_later() {
  Settle& s = settle();
  s.since_change.start();
  if (!s.timer) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    // Owned by the application, so a later one starts afresh.
    s.timer = new QTimer(app);
    s.timer->setSingleShot(true);
    QObject::connect(s.timer, &QTimer::timeout, s.timer, [] {
      Settle& now = settle();
      const auto rested = now.since_change.elapsed();
      // The windows changed meanwhile: look again once the last change is
      // old enough, so the timer fires at most once a span while they do.
      if (rested < kMemorySettleAfter.count()) {
        now.timer->start(static_cast<int>(kMemorySettleAfter.count() - rested));
        return;
      }
      last_rest = std::chrono::milliseconds(rested);
      give_back_freed_heap();
    });
  }
  if (!s.timer->isActive()) s.timer->start(static_cast<int>(kMemorySettleAfter.count()));
}

unsigned memory_settles() { return settles; }

std::chrono::milliseconds memory_settle_rest() { return last_rest; }

bool memory_settle_pending() {
  const Settle& s = settle();
  return s.timer && s.timer->isActive();
}

}  // namespace tavrin::framework
