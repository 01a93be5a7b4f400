/*
 * Turns OBS's loosely typed answers into optional values and settles, at connect, whether the
 * recording OBS reports is the one already followed. The field readers share one lookup, so a
 * missing key, a wrong type and a non-object all come out as absent. The status read at connect is
 * built from those readers and then handed to the reconciling step, which changes the state in
 * place. That step takes no lock itself.
 */
#include "app/obs/obs_reports.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/share_for_file.hpp"
#include "base/clock.hpp"

namespace montaro::obs {

namespace {

// Within this of each other, the recording OBS reports is the one the link already follows.
constexpr std::int64_t k_same_recording_ms = 4999;

const json::Value* member(const json::Value& data, std::string_view key) {
  return data.is_object() ? data.find(key) : nullptr;
}

}  // namespace

std::optional<std::string> text_field(const json::Value& data, std::string_view key) {
  const json::Value* value = member(data, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::optional<std::string> path_field(const json::Value& data, std::string_view key) {
  auto path = text_field(data, key);
  if (!path || !is_clean_absolute_path(*path)) return std::nullopt;
  return path;
}

std::optional<bool> bool_field(const json::Value& data, std::string_view key) {
  const json::Value* value = member(data, key);
  if (!value || value->kind() != json::Value::Kind::boolean) return std::nullopt;
  return value->as_bool();
}

// A whole number may be held as signed or unsigned, so both kinds are accepted. Negative and
// fractional numbers give nothing.
std::optional<std::uint64_t> duration_field(const json::Value& data, std::string_view key) {
  const json::Value* value = member(data, key);
  if (!value) return std::nullopt;
  if (value->kind() == json::Value::Kind::unsigned_integer) return value->as_uint();
  if (value->kind() == json::Value::Kind::integer && value->as_int() >= 0)
    return static_cast<std::uint64_t>(value->as_int());
  return std::nullopt;
}

std::int64_t obs_now_ms(core::AppState& state) { return base::unix_ms(state.services().clock); }

RecordStatusAtConnect read_record_status(const base::Result<json::Value>& answer) {
  // A failed request leaves `active` unset, which makes reconciling a no-op instead of a stop.
  if (!answer) return {};
  return {bool_field(*answer, "outputActive"),
          duration_field(*answer, "outputDuration").value_or(0)};
}

void reconcile_record_state(ObsState& state, const RecordStatusAtConnect& found, std::int64_t now) {
  if (!found.active) return;
  if (!*found.active) {
    // The file, its start and the flag count stay, so the last recording can still be shown.
    state.recording = false;
    return;
  }
  if (state.file_start && state.recording) {
    // Compares when the whole recording began, not the file. A file start of 100000 with base
    // 60000 gives 40000; now 112000 with duration 70000 gives 42000. They are 2000 apart, so it is
    // the same recording and nothing is reset.
    const std::int64_t began = *state.file_start - static_cast<std::int64_t>(state.file_base);
    const std::int64_t reported = now - static_cast<std::int64_t>(found.duration);
    const std::int64_t apart = began > reported ? began - reported : reported - began;
    if (apart <= k_same_recording_ms) return;
  }
  state.file.reset();
  state.file_start.reset();
  state.file_base = 0;
  state.flags_this_recording = 0;
  state.recording = true;
}

}  // namespace montaro::obs
