// g++ reports coverage through one callback per basic block
// (-fsanitize-coverage=trace-pc), which libFuzzer's engine no longer reads.
// This adapter folds the callers' addresses into a table of 8-bit counters
// and registers the table with the engine, as clang's inline counters are.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);
}

namespace {

constexpr size_t kSlots = size_t{1} << 18;
alignas(64) uint8_t counters[kSlots];
// One (address, flags) pair per counter; the addresses stand for the slots.
uintptr_t pc_table[2 * kSlots];

__attribute__((constructor, no_sanitize_coverage, no_sanitize("address", "undefined"))) void
register_counters() {
  for (size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
}

}  // namespace

extern "C" {

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  size_t slot = (pc ^ (pc >> 18)) & (kSlots - 1);
  // Saturates, so that a hot block never reads as unvisited.
  if (counters[slot] != 0xff) ++counters[slot];
}

// trace-cmp also reports float comparisons, which the engine does not take.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
