/*
 * Runs a sound daemon from a generated startup script inside a temporary directory and controls it
 * through the pactl program. start() writes the script, points the environment at the private
 * socket, launches the daemon and polls until it answers. Volume and default sink changes then go
 * through pactl(), and volumes are read back from its JSON listing. The test fixture keeps one
 * server for the whole suite and resets it before each test, or skips the test with the recorded
 * reason.
 */
#include "testing/pulseaudio.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace tavrin_testing {

namespace {

using namespace std::chrono_literals;

// Walks PATH entry by entry; an unset PATH counts as empty and finds nothing. For "/usr/bin::/bin"
// it tries /usr/bin, passes over the empty entry and tries /bin.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto end = dirs.find(':');
    auto dir = std::string(dirs.substr(0, end));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::vector<NullSink> PulseAudioServer::standard_sinks() {
  return {
      {"stereo_sink", 2, "front-left,front-right", "StereoSink"},
      {"mono_sink", 1, "mono", "MonoSink"},
      {"surround_sink", 6, "front-left,front-right,rear-left,rear-right,front-center,lfe", "SurroundSink"},
  };
}

// Checks only that both programs can be executed; start() can still fail after this returns
// nothing.
std::optional<std::string> PulseAudioServer::unavailable() {
  for (const char* program : {"pulseaudio", "pactl"}) {
    if (!on_path(program)) return fmt::format("{} is not installed", program);
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<PulseAudioServer>, std::string> PulseAudioServer::start(
    std::vector<NullSink> sinks, std::string default_sink) {
  // The constructor is private, so make_unique cannot reach it. From here on an early return
  // destroys the server, which stops a daemon already launched and releases the environment
  // settings.
  std::unique_ptr<PulseAudioServer> server(new PulseAudioServer());
  server->sinks_ = std::move(sinks);
  server->default_sink_ = std::move(default_sink);
  const auto& dir = server->dir_.path();
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "run" / "pulse");
  auto socket = (dir / "run" / "pulse" / "native").string();
  {
    // The enclosing block closes and flushes the script before the daemon is told to read it.
    std::ofstream script(dir / "test.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket="
           << socket << "\n";
    for (const auto& sink : server->sinks_) {
      script << fmt::format(
          "load-module module-null-sink sink_name={} rate=48000 channels={} channel_map={} "
          "sink_properties=device.description={}\n",
          sink.name, sink.channels, sink.channel_map, sink.description);
    }
    // Comes after the load lines because the daemon runs the script in order and the sink must
    // exist by then.
    script << "set-default-sink " << server->default_sink_ << "\n";
  }
  auto home = (dir / "home").string();
  auto runtime = (dir / "run").string();
  server->env_.push_back(std::make_unique<ScopedEnv>("HOME", home.c_str()));
  server->env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.c_str()));
  // Clients find the daemon through this variable, so it must be set before the first pactl call
  // below.
  server->env_.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", ("unix:" + socket).c_str()));
  // As root the daemon warns on every start unless its log level is error.
  auto daemon = tavrin_core::support::ChildProcess::start(
      {"pulseaudio", "-n", "-F", (dir / "test.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
       "--use-pid-file=no", "--log-target=stderr", "--log-level=error"},
      {.env = {}, .stdout_file = dir / "pulseaudio.log", .stderr_file = dir / "pulseaudio.err"});
  if (!daemon) return std::unexpected(daemon.error());
  // With --daemonize=no the child is the daemon itself, so running() and stop() act on the sound
  // server and not on a launcher.
  server->daemon_.emplace(std::move(*daemon));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // A successful "info" is the sign of readiness. The deadline is checked only after a failed
  // call, which may itself take up to 5 s, so the wait can run past 5 s. A daemon that exits ends
  // the loop early, with its error output in the message.
  while (!server->pactl({"info"})) {
    if (!server->daemon_->running() || std::chrono::steady_clock::now() > deadline) {
      std::ifstream err(dir / "pulseaudio.err");
      std::string text((std::istreambuf_iterator<char>(err)), {});
      return std::unexpected("pulseaudio did not start: " + text);
    }
    std::this_thread::sleep_for(20ms);
  }
  return server;
}

PulseAudioServer::~PulseAudioServer() {
  // Stopped while its directory still exists: dir_ is declared first among the members and so is
  // destroyed last.
  if (daemon_) daemon_->stop();
  env_.clear();
}

std::expected<std::string, std::string> PulseAudioServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The fixed locale keeps the output independent of the user's language. Failure to run gives the
  // runner's message, a failing exit gives pactl's error output.
  auto result = tavrin_core::support::run_process(argv, {.env = {{"LC_ALL", "C"}}, .timeout = 5s});
  if (!result) return std::unexpected(result.error().message);
  if (!result->success()) return std::unexpected(result->err);
  return result->out;
}

// An empty result stands for a failed call, unreadable JSON or an unknown sink.
std::vector<uint32_t> PulseAudioServer::channel_volumes(const std::string& sink) const {
  auto listing = pactl({"-f", "json", "list", "sinks"});
  if (!listing) return {};
  // Ordered parsing keeps the channels as listed. Sorting by name would put front-center ahead of
  // front-left on the surround sink, and callers compare values by position.
  auto sinks = nlohmann::ordered_json::parse(*listing, nullptr, false);
  if (!sinks.is_array()) return {};
  for (const auto& entry : sinks) {
    if (entry.value("name", "") != sink) continue;
    std::vector<uint32_t> values;
    for (const auto& [channel, volume] : entry["volume"].items())
      values.push_back(volume["value"].get<uint32_t>());
    return values;
  }
  return {};
}

bool PulseAudioServer::set_channel_volumes(const std::string& sink,
                                           const std::vector<uint32_t>& values) const {
  std::vector<std::string> args{"set-sink-volume", sink};
  for (auto v : values) args.push_back(std::to_string(v));
  // pactl now and then exits 0 without setting anything: read back.
  for (int attempt = 0; attempt < 5; ++attempt) {
    (void)pactl(args);
    auto now = channel_volumes(sink);
    // One value sets all channels, so {65536} on the six-channel sink reads back as six values of
    // 65536 and matches. Several values must match one for one, in order.
    if (now == values || (values.size() == 1 && !now.empty() &&
                          std::all_of(now.begin(), now.end(), [&](uint32_t v) { return v == values[0]; }))) {
      return true;
    }
  }
  return false;
}

bool PulseAudioServer::set_default_sink(const std::string& sink) const {
  return pactl({"set-default-sink", sink}).has_value();
}

// Passes a single value per sink, which fits whatever channel count the sink has.
void PulseAudioServer::reset() const {
  for (const auto& sink : sinks_) set_channel_volumes(sink.name, {65536});
  set_default_sink(default_sink_);
}

// A missing program or failed start is recorded, not reported as a failure; server_ stays null and
// SetUp() turns that into skips.
void PulseAudioTest::SetUpTestSuite() {
  if (auto reason = PulseAudioServer::unavailable()) {
    skip_reason_ = *reason;
    return;
  }
  auto started = PulseAudioServer::start();
  if (!started) {
    skip_reason_ = started.error();
    return;
  }
  server_ = std::move(*started);
}

// The pointer is static, so without this the daemon and the changed environment would last beyond
// the suite.
void PulseAudioTest::TearDownTestSuite() { server_.reset(); }

void PulseAudioTest::SetUp() {
  // GTEST_SKIP returns from SetUp(), so the null server is not touched and the test body does not
  // run.
  if (!server_) GTEST_SKIP() << "no pulseaudio: " << skip_reason_;
  server_->reset();
}

}  // namespace tavrin_testing
