#pragma once
// What the Apps page and its Add App picker show: configured and installed
// applications filtered by a search text, and which of them are the same
// application (bundle identifiers equal after full Unicode lower-casing).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/models.h"

namespace tavrin::features::apps {

using tavrin_core::models::AppPromptDefault;
using tavrin_core::models::InstalledApplication;

// The first record, in list order, for the same application.
std::optional<AppPromptDefault> existing_configured_app(const std::vector<AppPromptDefault>& configured,
                                                        const InstalledApplication& application);
// The records whose name, bundle identifier or path contain the query
// (ignoring case; the query is not trimmed), in list order.
std::vector<AppPromptDefault> filtered_configured_apps(const std::vector<AppPromptDefault>& configured,
                                                       std::string_view query);

// A picker row's identity: the lower-cased bundle identifier, "|", the lower-cased path.
std::string installed_application_id(const InstalledApplication& application);
std::unordered_set<std::string> configured_bundle_identifiers(
    const std::vector<AppPromptDefault>& configured);
// The applications not configured yet that match the query, in input order.
std::vector<InstalledApplication> filtered_installed_applications(
    const std::vector<InstalledApplication>& installed, const std::unordered_set<std::string>& configured,
    std::string_view query);

}  // namespace tavrin::features::apps
