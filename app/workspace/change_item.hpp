#pragma once
// Changing one series or project: its name, whether it is complete, and for a project the series
// it belongs to. Reserved to the workspace's creator; blocks on service requests, so it runs in
// task commands. A failed request comes back as it failed, for the command to word
// (core::user_error).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

inline constexpr std::string_view k_no_such_series = "That series no longer exists.";

// What to change; a key missing or null changes nothing, except "series".
struct Change {
  std::optional<std::string> name;
  std::optional<bool> completed;
  // Projects only: missing keeps the project's series, null takes it out of every series, a
  // text moves it into the series with that bare id.
  json::Nullable<std::string> series;
};

constexpr auto json_record(const Change*) {
  return json::record<Change>("Change", json::field("name", &Change::name),
                              json::field("completed", &Change::completed),
                              json::field("series", &Change::series).defaulted())
      .objects_only()
      .unique_keys();
}

// Rewrites the item's document ("series:<id>" or "project:<id>") with the change, moves a project's
// access under its new series, logs "Changed <label>" and emits "access-changed". Nothing is
// written before every check has passed.
base::Status change_item(core::App& app, core::AppState& state, std::int64_t workspace,
                         std::string_view item, const Change& change);

}  // namespace montaro::workspace
