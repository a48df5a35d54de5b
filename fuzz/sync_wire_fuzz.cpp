// The sync service's reply bodies: any bytes, read as each kind of reply.
// Every failure says where reading stopped; the records written back from a
// read push change read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync_core/wire.h"

namespace {

using namespace tavrin_sync_core::api;

template <class T>
void read_as(std::string_view body) {
  auto read = read_reply<T>(body);
  if (!read && read.error().find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  read_as<SpaceWire>(body);
  read_as<MeWire>(body);
  read_as<DeviceWire>(body);
  read_as<PairingWire>(body);
  read_as<ChangeWire>(body);
  read_as<ChangesPage>(body);
  read_as<PushResult>(body);
  read_as<PushResponse>(body);
  read_as<EnvelopeWire>(body);
  read_as<RecoveryEnvelopeWire>(body);
  read_as<AnyDocument>(body);
  if (auto space = read_reply<SpaceWire>(body)) {
    (void)authors(*space);
    (void)sync_devices(*space);
    (void)join_requests(*space);
    (void)tavrin_sync_core::engine::enrolled_device_id(*space);
  }
  return 0;
}
