#pragma once
// A fake MPRIS media player on the session bus, served by sdbus-c++ on a
// connection of its own: it owns one or more "org.mpris.MediaPlayer2.*"
// names, reports a PlaybackStatus and obeys Pause and Play, and counts what
// it was asked.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace tavrin_testing {

class FakeMprisPlayer {
 public:
  enum class Kind {
    Normal,
    FailsPause,      // answers Pause with an error
    NeverAnswers,    // owns its names but never reads the bus
    StatusNotString  // PlaybackStatus is a number
  };

  // `names` are the parts after "org.mpris.MediaPlayer2.".
  FakeMprisPlayer(std::vector<std::string> names, std::string status, Kind kind = Kind::Normal);
  ~FakeMprisPlayer();
  FakeMprisPlayer(const FakeMprisPlayer&) = delete;
  FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

  std::string unique_name() const { return unique_name_; }
  std::string status() const;
  void set_status(std::string status);
  int status_reads() const { return status_reads_; }
  int pause_calls() const { return pause_calls_; }
  int play_calls() const { return play_calls_; }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  std::string unique_name_;
  Kind kind_;
  mutable std::mutex mutex_;
  std::string status_;
  std::atomic<int> status_reads_{0};
  std::atomic<int> pause_calls_{0};
  std::atomic<int> play_calls_{0};
};

}  // namespace tavrin_testing
