#pragma once
// Words of a dictation: the pieces of its text between runs of Unicode white space.

#include <cstdint>
#include <string_view>

namespace tavrin::features::stats {

std::uint64_t word_count(std::string_view text);

}  // namespace tavrin::features::stats
