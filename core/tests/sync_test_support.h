#pragma once
// A real core with sync on a temporary data home, against the loopback sync
// service: its account identity is stored and registered with the service
// before it opens, and it can create or join the account's space.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/app/open.h"
#include "core/app/tasks.h"
#include "core/credentials.h"
#include "core/credentials/identity.h"
#include "core/sync/host.h"
#include "core/sync/service.h"
#include "testing/core_home.h"
#include "testing/sync_devices.h"
#include "testing/sync_service.h"
#include "testing/test_ca.h"

namespace tavrin_core::sync::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::SyncState;

struct SyncCore {
  tavrin_testing::CoreHome home;
  std::shared_ptr<app::Core> core;
  std::optional<events::EventReceiver> events;
  std::string device_id;

  // The core outlives the test (it is never torn down): a pass still running
  // would write into the removed data folder while the process ends, so the
  // test waits until no pass runs or waits.
  ~SyncCore() {
    if (!core) return;
    auto sync = core->sync_service();
    if (!sync) return;
    auto idle = [&] {
      if ((*sync)->pass_queued().load() || (*sync)->state_copy().is_syncing) return false;
      return (*sync)->pass_lock().try_lock().has_value();
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    int quiet = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
      quiet = idle() ? quiet + 1 : 0;
      std::this_thread::sleep_for(30ms);
    }
  }

  std::shared_ptr<SyncService> service() const { return *core->sync_service(); }
  SyncState state() const { return *core->sync_state(); }

  // Runs a task of the core and waits for it on this thread.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = core->runtime().block_on(std::move(task));
    if (!done) throw std::runtime_error(done.error().display());
    if constexpr (!std::is_void_v<T>) return std::move(*done);
  }

  // Polls the sync state until `ready` holds; false after the limit.
  bool wait_for(const std::function<bool(const SyncState&)>& ready, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready(state())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return ready(state());
  }

  // Turns sync on here (the account's space is created from this core);
  // gives the recovery key shown.
  std::string create_space() {
    auto on = run(core->turn_on_sync());
    if (!on) throw std::runtime_error(on.error().message());
    auto key = state().new_recovery_key;
    if (!key) throw std::runtime_error("no recovery key shown");
    return *key;
  }

  void join_space(const std::string& recovery_key) {
    auto joined = run(core->recover_sync(recovery_key));
    if (!joined) throw std::runtime_error(joined.error().message());
  }
};

inline SyncTiming fast_timing() {
  return SyncTiming{.idle = 1h, .quiet = 300ms, .watch = 1h, .pairing = 100ms};
}

// Stores the account's transaction id and the device identity in the data
// folder, registers the device with `service` and opens the core with sync.
inline std::unique_ptr<SyncCore> open_sync_core(tavrin_testing::SyncService& service,
                                                const std::string& transaction_id,
                                                SyncTiming timing = fast_timing(),
                                                const std::function<void(app::OpenParts&)>& adjust = {}) {
  auto sc = std::make_unique<SyncCore>();
  fs::path folder = sc->home.data_folder();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  {
    auto store = credentials::system_store(folder);
    if (!store->write(credentials::license_service, credentials::transaction_id_account, transaction_id))
      throw std::runtime_error("could not store the transaction id");
    credentials::DeviceIdentity identity(store);
    auto device = identity.device();
    if (!device) throw std::runtime_error(device.error());
    sc->device_id = device->device_id;
    service.register_device(transaction_id, device->device_id, device->signing_key.public_key());
  }
  auto parts = sc->home.parts();
  parts.data_directory = [folder] { return std::optional<fs::path>(folder); };
  parts.open_sync = true;
  parts.auto_reasoning_delay = 1h;
  parts.sync_timing = timing;
  std::string base = service.base_url();
  parts.api = [base] {
    return api::ApiClient(base, std::string(api::builtin_realtime_url),
                          net::HttpClient(tavrin_testing::TestCa::shared().client_context()));
  };
  if (adjust) adjust(parts);
  auto opened = app::Core::open(std::move(parts));
  if (!opened) throw std::runtime_error(opened.error().message());
  sc->core = opened->core;
  sc->events.emplace(std::move(opened->events));
  return sc;
}

// Requests the service received with this method whose path (below the sync
// prefix, without query) is `path`.
inline std::size_t count_requests(const tavrin_testing::SyncService& service, std::string_view method,
                                  std::string_view path) {
  std::string full = "/api/v1/sync" + std::string(path);
  std::size_t n = 0;
  for (const auto& request : service.requests()) {
    std::string_view target = request.target;
    target = target.substr(0, target.find('?'));
    if (request.method == method && target == full) ++n;
  }
  return n;
}

// The sync states published among `events`, in order.
inline std::vector<SyncState> sync_changes(const std::vector<events::CoreEvent>& events) {
  std::vector<SyncState> out;
  for (const auto& event : events) {
    if (const auto* changed = std::get_if<events::SyncChanged>(&event)) out.push_back(changed->state);
  }
  return out;
}

}  // namespace tavrin_core::sync::testing_support
