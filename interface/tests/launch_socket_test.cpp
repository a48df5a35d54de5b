// The launch socket between real processes: this test process claims the
// socket as the first instance and the built `tavrin` program is launched
// again (as this user, and once as another uid) against it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/shortcut.h"
#include "core/support/fd.h"
#include "core/support/process.h"
#include "interface/platform/instance.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin::platform::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::support::Fd;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;

const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";
const std::string kUser = "tester";

// A private runtime folder and data home, and the user name the socket uses.
struct Home {
  TempDir dir;
  fs::path runtime = dir / "runtime";
  fs::path data = dir / "data";
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (fs::create_directories(runtime), runtime.c_str())};
  ScopedEnv data_env{"XDG_DATA_HOME", data.c_str()};
  ScopedEnv user_env{"USER", kUser.c_str()};
  ScopedEnv qt_env{"QT_QPA_PLATFORM", "offscreen"};
  fs::path socket() const { return runtime / ("app.tavrin.Tavrin-" + kUser + ".sock"); }
};

struct Launch {
  std::optional<tavrin_core::support::ProcessResult> result;
  Clock::duration took{};
};

// The built program with `arguments`, prefixed by `wrapper` (env, setpriv).
Launch launch(std::vector<std::string> arguments, std::vector<std::string> wrapper = {}) {
  std::vector<std::string> argv = std::move(wrapper);
  argv.push_back(kProgram);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto started = Clock::now();
  auto ran = tavrin_core::support::run_process(argv, {.env = {}, .timeout = 10s});
  Launch out;
  out.took = Clock::now() - started;
  if (ran) out.result = std::move(*ran);
  return out;
}

std::optional<LaunchArguments> next(LaunchReceiver& launches, std::chrono::milliseconds limit = 5s) {
  auto got = launches.recv_for(limit);
  if (!got) return std::nullopt;
  return std::move(got.value);
}

Fd raw_connect(const fs::path& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fd();
  return fd;
}

bool send_text(const Fd& fd, std::string_view text) {
  return ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Whether the peer closed the connection within the limit.
bool closed_by_peer(const Fd& fd, std::chrono::milliseconds limit) {
  return tavrin_testing::eventually(
      [&] {
        char c;
        const ssize_t n = ::recv(fd.get(), &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      limit);
}

struct StatId {
  dev_t dev;
  ino_t ino;
  mode_t mode;
};
std::optional<StatId> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return StatId{st.st_dev, st.st_ino, st.st_mode};
}

TEST(LaunchSocket, LaterLaunchesHandTheirArgumentsOverAndEndAtOnce) {
  Home home;
  auto first = claim(std::vector<std::string>{"tavrin"});
  ASSERT_TRUE(first && first->listener);
  // The socket: this user's only, in the runtime folder.
  auto st = lstat_of(home.socket());
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISSOCK(st->mode));
  EXPECT_EQ(st->mode & 0777, 0600u);

  using tavrin_core::shortcut::DictationRequest;
  struct Case {
    std::vector<std::string> arguments;
    LaunchArguments received;
    std::optional<DictationRequest> request;
  };
  const std::vector<Case> cases = {
      {{"dictation", "toggle"}, {"", "dictation", "toggle"}, DictationRequest::Toggle},
      {{"dictation", "start"}, {"", "dictation", "start"}, DictationRequest::Start},
      {{"dictation", "stop"}, {"", "dictation", "stop"}, DictationRequest::Stop},
      {{}, {""}, std::nullopt},
      {{"dictation", "pause"}, {"", "dictation", "pause"}, std::nullopt},
      {{"Dictation", "start"}, {"", "Dictation", "start"}, std::nullopt},
      {{"dictation", "start", "now"}, {"", "dictation", "start", "now"}, std::nullopt},
      // An argument with a space arrives as two words; blanks around vanish.
      {{"dictation", "  tog gle "}, {"", "dictation", "tog", "gle"}, std::nullopt},
      {{"dictation\u00a0toggle"}, {"", "dictation", "toggle"}, DictationRequest::Toggle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto second = launch(c.arguments);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->exit_code, 0) << second.result->err;
    EXPECT_LT(second.took, 2s);
    auto got = next(first->launches);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.received);
    EXPECT_EQ(tavrin_core::shortcut::dictation_request_from_arguments(*got), c.request);
  }
  // Dropping the listener removes the file.
  first->listener.reset();
  EXPECT_FALSE(fs::exists(home.socket()));
}

TEST(LaunchSocket, TheSocketFolderAndNameFollowTheEnvironment) {
  Home home;
  struct Case {
    const char* runtime;  // nullptr: unset
    const char* user;
    fs::path folder;
    std::string name;
  };
  const fs::path data_folder = home.data / "app.tavrin.Tavrin";
  const std::string uid_name = "app.tavrin.Tavrin-" + std::to_string(::getuid()) + ".sock";
  const std::vector<Case> cases = {
      {home.runtime.c_str(), "tester", home.runtime, "app.tavrin.Tavrin-tester.sock"},
      {"", "tester", data_folder, "app.tavrin.Tavrin-tester.sock"},
      {nullptr, "tester", data_folder, "app.tavrin.Tavrin-tester.sock"},
      {home.runtime.c_str(), nullptr, home.runtime, "app.tavrin.Tavrin-.sock"},
      {home.runtime.c_str(), "", home.runtime, "app.tavrin.Tavrin-.sock"},
      // A user name that is not a plain file name becomes the user id.
      {home.runtime.c_str(), "../../etc/x", home.runtime, uid_name},
      {home.runtime.c_str(), "a/b", home.runtime, uid_name},
      {home.runtime.c_str(), "..", home.runtime, uid_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(unset)") + " / " + (c.user ? c.user : "(unset)"));
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv user("USER", c.user);
    auto first = claim(std::vector<std::string>{"tavrin"});
    ASSERT_TRUE(first && first->listener);
    EXPECT_EQ(first->listener->path(), c.folder / c.name);
    EXPECT_TRUE(fs::is_socket(c.folder / c.name));
    if (c.folder == data_folder) {
      EXPECT_EQ(fs::status(data_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // The built program finds the same socket under the same environment.
    std::vector<std::string> env = {"env"};
    if (!c.user) env.push_back("-u"), env.push_back("USER");
    auto second = launch({"dictation", "toggle"}, env);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->exit_code, 0);
    auto got = next(first->launches);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (LaunchArguments{"", "dictation", "toggle"}));
  }
}

TEST(LaunchSocket, WhatLiesAtTheSocketPathIsRemovedOnlyWhenItIsADeadSocketOfThisUser) {
  Home home;
  const ClaimOptions quick{.attempts = 5, .retry_pause = 20ms, .read_limit = 2s};

  // A socket left by an instance that crashed: nobody listens; replaced.
  {
    Fd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", home.socket().c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    stale.reset();
    ASSERT_TRUE(fs::is_socket(home.socket()));
    auto first = claim(std::vector<std::string>{"tavrin"}, quick);
    ASSERT_TRUE(first && first->listener);
    auto second = launch({});
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->exit_code, 0);
    EXPECT_TRUE(next(first->launches));
  }

  // A regular file and a symbolic link are never removed: no listener.
  const fs::path target = home.dir / "precious.txt";
  std::ofstream(target) << "keep me";
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "symbolic link" : "regular file");
    fs::remove(home.socket());
    if (link)
      fs::create_symlink(target, home.socket());
    else
      std::ofstream(home.socket()) << "keep me too";
    auto first = claim(std::vector<std::string>{"tavrin"}, quick);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->listener);
    EXPECT_EQ(first->launches.try_recv().status, tavrin_core::support::RecvStatus::Disconnected);
    EXPECT_EQ(link, fs::is_symlink(home.socket()));
    EXPECT_TRUE(fs::exists(home.socket()));
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
  }
}

TEST(LaunchSocket, ALiveInstancesSocketIsNeverReplaced) {
  Home home;
  const ClaimOptions quick{.attempts = 5, .retry_pause = 20ms, .read_limit = 2s};
  // A live instance that answers every connection by closing it at once.
  Fd live(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", home.socket().c_str());
  ASSERT_EQ(::bind(live.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(live.get(), 16), 0);
  ASSERT_EQ(::fcntl(live.get(), F_SETFL, O_NONBLOCK), 0);
  const auto before = lstat_of(home.socket());
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      Fd c(::accept4(live.get(), nullptr, nullptr, SOCK_NONBLOCK));
      if (c.get() < 0) std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 10; ++round) {
    auto claimed = claim(std::vector<std::string>{"tavrin", "dictation", "toggle"}, quick);
    // Handed over, or (every write refused) running beside it, unheard:
    // never listening in its place.
    if (claimed) {
      EXPECT_FALSE(claimed->listener);
    }
    auto now = lstat_of(home.socket());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->ino, before->ino);
  }
  done = true;
  closer.join();
}

TEST(LaunchSocket, SlowSilentOversizedOrForeignConnectionsAreDroppedAndLaterLaunchesServed) {
  Home home;
  const ClaimOptions patient{.read_limit = 4s};
  auto first = claim(std::vector<std::string>{"tavrin"}, patient);
  ASSERT_TRUE(first && first->listener);

  // A client that sends nothing holds the socket only until its limit; a
  // later launch hands its line over meanwhile and ends.
  Fd silent = raw_connect(home.socket());
  ASSERT_GE(silent.get(), 0);
  const auto connected = Clock::now();
  auto second = launch({"dictation", "toggle"});
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.result->exit_code, 0);
  EXPECT_LT(second.took, 3s) << "the later launch waited for the silent client";
  auto got = next(first->launches);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (LaunchArguments{"", "dictation", "toggle"}));
  EXPECT_GE(Clock::now() - connected, 3900ms);
  EXPECT_TRUE(closed_by_peer(silent, 100ms));

  // More than 8 KiB without a line feed, and text that is not UTF-8, are
  // dropped unread; a line just under the limit is taken.
  struct Case {
    std::string sent;
    std::optional<LaunchArguments> received;
  };
  const std::vector<Case> cases = {
      {std::string(9000, 'a'), std::nullopt},
      {"dictation \xff\xfe toggle\n", std::nullopt},
      {std::string(8000, 'b') + "\n", LaunchArguments{"", std::string(8000, 'b')}},
      {"dictation start", LaunchArguments{"", "dictation", "start"}},
      {"dictation stop\nand more", LaunchArguments{"", "dictation", "stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 20));
    Fd client = raw_connect(home.socket());
    ASSERT_TRUE(send_text(client, c.sent));
    if (c.sent.find('\n') == std::string::npos && c.sent.size() < 8192) ::shutdown(client.get(), SHUT_WR);
    EXPECT_TRUE(closed_by_peer(client, 3s));
    EXPECT_EQ(next(first->launches, 300ms), c.received);
  }

  // Another user's connection is closed unread even where the socket's
  // mode would let it in.
  fs::permissions(home.dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(home.runtime, fs::perms::all);
  fs::permissions(home.socket(), fs::perms::all);
  const TempDir other_home;
  fs::permissions(other_home.path(), fs::perms::all);
  auto foreign = launch({"dictation", "toggle"}, {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups",
                                                  "env", "XDG_DATA_HOME=" + other_home.path().string()});
  // Its line is written before the close (handed over, as it believes), or
  // the close comes first and every write of its attempts is refused: it
  // then runs beside, unheard, until the time limit ends it.
  if (foreign.result) {
    EXPECT_EQ(foreign.result->exit_code, 0) << foreign.result->err;
    EXPECT_LT(foreign.took, 5s);
  }
  EXPECT_EQ(next(first->launches, 500ms), std::nullopt);
  auto own = launch({});
  ASSERT_TRUE(own.result);
  EXPECT_EQ(next(first->launches), (LaunchArguments{""}));
}

}  // namespace
}  // namespace tavrin::platform::instance
