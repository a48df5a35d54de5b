#pragma once
// The date choice of the list filters, the label order of every sort by
// name and the search test of every search box.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "interface/features/kit/local_time.h"

namespace tavrin::features::kit::filters {

enum class DateFilter : std::uint8_t { AnyTime, Today, Last7Days, Last30Days };
inline constexpr std::array<DateFilter, 4> kDateFilters = {DateFilter::AnyTime, DateFilter::Today,
                                                           DateFilter::Last7Days, DateFilter::Last30Days};
// "Any time", "Today", "Last 7 days", "Last 30 days".
const char* label(DateFilter filter);
// Whether a record of local date `date` passes when today is `today`: the
// ranges reach back 7 or 30 days before today and have no upper bound.
bool includes(DateFilter filter, const CivilDate& date, const CivilDate& today);

// Both labels in full Unicode lower case, compared by code point; a prefix first.
std::weak_ordering localized_order(std::string_view a, std::string_view b);
// Whether the query occurs in the text, both in full Unicode lower case.
bool contains_ignoring_case(std::string_view text, std::string_view query);

// A query lowered once, for testing many texts.
class LoweredQuery {
 public:
  explicit LoweredQuery(std::string_view query);
  bool found_in(std::string_view text) const;
  bool empty() const { return lowered_.empty(); }
  // Every text this query is found in holds `other` as well.
  bool narrows(const LoweredQuery& other) const { return lowered_.find(other.lowered_) != std::string::npos; }

 private:
  std::string lowered_;
  bool ascii_ = true;
};

}  // namespace tavrin::features::kit::filters
