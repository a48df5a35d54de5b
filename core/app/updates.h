#pragma once
// Update checks and installation. The user's check runs whenever asked; the
// quiet one only in a copy that can replace itself, with nothing prepared,
// an hour after the last check began.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>

#include "core/error.h"

namespace tavrin_core::updates {
class Updater;
struct UpdateCheck;
}  // namespace tavrin_core::updates

namespace tavrin_core::app {

class Core;

class Updates {
 public:
  Updates(Core& core, std::shared_ptr<updates::Updater> updater)
      : core_(core), updater_(std::move(updater)) {}
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  boost::asio::awaitable<std::expected<updates::UpdateCheck, CommandError>> check();
  void check_if_due();
  // The quiet checks, for ever.
  boost::asio::awaitable<void> open();
  void install();
  std::expected<std::filesystem::path, CommandError> install_prepared();
  boost::asio::awaitable<std::expected<updates::UpdateCheck, CommandError>> find();
  std::filesystem::path dir() const;

  updates::Updater& updater() const { return *updater_; }

 private:
  Core& core_;
  // Made with the core; never empty.
  const std::shared_ptr<updates::Updater> updater_;
};

}  // namespace tavrin_core::app
