#include "app/checkout/versions/returning_record.hpp"

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "base/try.hpp"

namespace montaro::checkout {

std::string returning_key(std::int64_t workspace, std::string_view project) {
  return "returning:" + std::to_string(workspace) + ":" + std::string(project);
}

std::string returning_value(std::string_view digest, std::string_view file_name) {
  std::string value(digest);
  // Digests are hexadecimal: folding A to F is all lower-casing means here.
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  value += '|';
  value += file_name;
  return value;
}

std::optional<ReturningRecord> parse_returning(std::string_view value) {
  const auto bar = value.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return ReturningRecord{std::string(value.substr(0, bar)), std::string(value.substr(bar + 1))};
}

base::Result<std::optional<ReturningRecord>> read_returning(core::AppState& state,
                                                            std::int64_t workspace,
                                                            std::string_view project) {
  auto connection = state.lock_database();
  MONTARO_TRY(const auto value, core::read_setting(*connection, returning_key(workspace, project)));
  if (!value) return std::optional<ReturningRecord>();
  return parse_returning(*value);
}

base::Status set_returning(core::AppState& state, std::int64_t workspace, std::string_view project,
                           std::string_view file_name, std::string_view digest) {
  auto connection = state.lock_database();
  return core::write_setting(*connection, returning_key(workspace, project),
                             returning_value(digest, file_name));
}

base::Status clear_returning(core::AppState& state, std::int64_t workspace,
                             std::string_view project) {
  auto connection = state.lock_database();
  return core::delete_setting(*connection, returning_key(workspace, project));
}

}  // namespace montaro::checkout
