#pragma once
// A fixture started once for a whole test suite (a bus, a compositor): F
// offers `unavailable()` and `start(...)`. When it cannot run, the reason is
// kept for the tests to skip with.

#include <memory>
#include <string>
#include <utility>

namespace tavrin_testing {

template <typename F>
class SuiteFixture {
 public:
  template <typename... Args>
  void start(Args&&... args) {
    if (auto why = F::unavailable()) {
      why_ = *why;
      return;
    }
    auto started = F::start(std::forward<Args>(args)...);
    if (!started) {
      why_ = started.error();
      return;
    }
    fixture_ = std::move(*started);
  }
  void stop() { fixture_.reset(); }

  explicit operator bool() const { return fixture_ != nullptr; }
  F* operator->() const { return fixture_.get(); }
  const std::string& why() const { return why_; }

 private:
  std::unique_ptr<F> fixture_;
  std::string why_;
};

}  // namespace tavrin_testing
