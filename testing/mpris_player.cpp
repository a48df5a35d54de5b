/*
 * Registers a media player object on its own session bus connection, then claims its names and
 * answers calls on the connection's event loop thread. Pause and Play change the stored status
 * that the PlaybackStatus getter returns. Tests read the results from their own thread, so the
 * status sits behind a mutex and the counters are atomic.
 */
#include "testing/mpris_player.h"

#include <sdbus-c++/sdbus-c++.h>

namespace tavrin_testing {

namespace {
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
}

FakeMprisPlayer::FakeMprisPlayer(std::vector<std::string> names, std::string status, Kind kind)
    : kind_(kind), status_(std::move(status)) {
  connection_ = sdbus::createSessionBusConnection();
  unique_name_ = connection_->getUniqueName();
  object_ = sdbus::createObject(*connection_, "/org/mpris/MediaPlayer2");
  object_->registerMethod("Pause").onInterface(player_interface).implementedAs([this] {
    ++pause_calls_;
    if (kind_ == Kind::FailsPause) {
      // sdbus-c++ turns the exception into an error reply. The call is already counted and the
      // status stays as it was.
      throw sdbus::Error("org.mpris.MediaPlayer2.Player.Error.Failed", "cannot pause now");
    }
    set_status("Paused");
  });
  object_->registerMethod("Play").onInterface(player_interface).implementedAs([this] {
    ++play_calls_;
    set_status("Playing");
  });
  // The getter's return type fixes the property's D-Bus type, so the numeric variant needs a
  // registration of its own.
  if (kind_ == Kind::StatusNotString) {
    object_->registerProperty("PlaybackStatus").onInterface(player_interface).withGetter([this]() -> int32_t {
      ++status_reads_;
      return 1;
    });
  } else {
    object_->registerProperty("PlaybackStatus")
        .onInterface(player_interface)
        .withGetter([this]() -> std::string {
          ++status_reads_;
          return this->status();
        });
  }
  object_->finishRegistration();
  // Claimed after the object is registered, so a client that finds a name also finds the player
  // behind it.
  for (const auto& name : names) connection_->requestName("org.mpris.MediaPlayer2." + name);
  // Without the loop no handler runs, and callers wait until their own timeout.
  if (kind_ != Kind::NeverAnswers) connection_->enterEventLoopAsync();
}

FakeMprisPlayer::~FakeMprisPlayer() {
  // The loop stops first because its handlers use this object's members; the bus object goes
  // before the connection it was created on.
  if (kind_ != Kind::NeverAnswers) connection_->leaveEventLoop();
  object_.reset();
  connection_.reset();
}

std::string FakeMprisPlayer::status() const {
  std::lock_guard guard(mutex_);
  return status_;
}

// Changes the stored value only: no change signal is sent, so clients see it at their next read.
void FakeMprisPlayer::set_status(std::string status) {
  std::lock_guard guard(mutex_);
  status_ = std::move(status);
}

}  // namespace tavrin_testing
