#include "core/sync/state.h"

#include "core/support/unicode.h"

namespace tavrin_core::sync::state {

namespace unicode = support::unicode;
using tavrin_sync_core::SyncError;

std::string message(const SyncError& error) {
  // Matched on the display text, as the table of user texts is keyed by it.
  auto text = error.display();
  if (text == "Tavrin Sync is not available on this server yet") return "Tavrin Sync isn't available yet.";
  if (text == "the pairing code does not match; pairing stopped")
    return "That code didn't match. Join again to get a new code.";
  if (text == "the other device declined the pairing") return "Your other device declined the request.";
  if (text == "the pairing expired") return "The request expired. Join again to get a new code.";
  return sentence(text);
}

std::string sentence(std::string_view text) {
  if (unicode::to_lower(text).find("not enrolled in sync") != std::string::npos)
    return "This device was removed from Tavrin Sync. It kept its data.";
  auto out = unicode::upper_first(text);
  if (out.empty() || out.back() != '.') out.push_back('.');
  return out;
}

}  // namespace tavrin_core::sync::state
