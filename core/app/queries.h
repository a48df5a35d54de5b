#pragma once
// Device lists, installed applications and icons, read on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/models.h"

namespace tavrin_core::app {

class Core;

class Queries {
 public:
  explicit Queries(Core& core) : core_(core) {}
  Queries(const Queries&) = delete;
  Queries& operator=(const Queries&) = delete;

  boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>> list_microphones();
  boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>> list_audio_outputs();
  boost::asio::awaitable<std::expected<std::vector<models::InstalledApplication>, CommandError>>
  list_installed_applications();
  // A data URL, or none.
  boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>> get_app_icon(
      std::string path);

 private:
  Core& core_;
};

}  // namespace tavrin_core::app
