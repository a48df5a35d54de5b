#pragma once
// The keys a JSON text gives more than once in one object, as json_text::parse
// finds them, for readers that must refuse or report them.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::json_text {

// The repeated keys of one value of the text and of everything inside it.
// A default one has none.
class RepeatedKeys {
 public:
  using Path = std::vector<std::string>;
  using Found = std::map<Path, std::string>;

  RepeatedKeys() = default;
  // What `parse` found, seen from the value at `at`.
  RepeatedKeys(std::shared_ptr<const Found> found, Path at) : found_(std::move(found)), at_(std::move(at)) {}

  // The same for the value of a member of this object, or an element of
  // this array.
  RepeatedKeys member(std::string_view key) const;
  RepeatedKeys element(size_t index) const;

  // The first key given twice in this object itself (in text order).
  std::optional<std::string> repeated() const;

 private:
  std::shared_ptr<const Found> found_;
  Path at_;
};

}  // namespace tavrin_core::json_text
