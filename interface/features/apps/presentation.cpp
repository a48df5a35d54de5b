/*
 * Decides which applications the Apps page and its picker show. The two filters walk their input
 * in order and copy out the matches, so results are snapshots that keep the input order.
 * Applications are matched by lower-cased bundle identifier. The picker path uses a set of such
 * identifiers, built once by configured_bundle_identifiers and passed to
 * filtered_installed_applications, instead of scanning the configured list for each application.
 */
#include "interface/features/apps/presentation.h"

#include "core/support/unicode.h"
#include "interface/features/kit/filters.h"

namespace tavrin::features::apps {

namespace unicode = tavrin_core::support::unicode;
using kit::filters::contains_ignoring_case;

std::optional<AppPromptDefault> existing_configured_app(const std::vector<AppPromptDefault>& configured,
                                                        const InstalledApplication& application) {
  const std::string wanted = unicode::to_lower(application.bundle_identifier);
  for (const auto& record : configured)
    if (unicode::to_lower(record.bundleIdentifier) == wanted) return record;
  return std::nullopt;
}

std::vector<AppPromptDefault> filtered_configured_apps(const std::vector<AppPromptDefault>& configured,
                                                       std::string_view query) {
  if (query.empty()) return configured;
  std::vector<AppPromptDefault> out;
  for (const auto& r : configured)
    if (contains_ignoring_case(r.appName, query) || contains_ignoring_case(r.bundleIdentifier, query) ||
        contains_ignoring_case(r.appPath, query))
      out.push_back(r);
  return out;
}

std::string installed_application_id(const InstalledApplication& application) {
  // Including the path keeps two copies of one application apart: "com.Example.Editor" at
  // "/Apps/One.app" gives "com.example.editor|/apps/one.app", and a copy at "/Apps/Two.app" gets
  // another id.
  return unicode::to_lower(application.bundle_identifier) + "|" + unicode::to_lower(application.path);
}

std::unordered_set<std::string> configured_bundle_identifiers(
    const std::vector<AppPromptDefault>& configured) {
  std::unordered_set<std::string> out;
  for (const auto& r : configured) out.insert(unicode::to_lower(r.bundleIdentifier));
  return out;
}

std::vector<InstalledApplication> filtered_installed_applications(
    const std::vector<InstalledApplication>& installed, const std::unordered_set<std::string>& configured,
    std::string_view query) {
  std::vector<InstalledApplication> out;
  for (const auto& a : installed) {
    // The set holds lower-cased identifiers, so the lookup key must be lower-cased the same way or
    // a configured application would show up again.
    if (configured.contains(unicode::to_lower(a.bundle_identifier))) continue;
    if (query.empty() || contains_ignoring_case(a.name, query) ||
        contains_ignoring_case(a.bundle_identifier, query) || contains_ignoring_case(a.path, query))
      out.push_back(a);
  }
  return out;
}

}  // namespace tavrin::features::apps
