#include "app/pulls/pull_events.hpp"

#include <variant>

#include "app/core/app_state.hpp"
#include "app/json/writer.hpp"

namespace montaro::pulls {

namespace {

void keep_file_counts(core::AppState& state, core::PullId id, const engine::FetchEvent& event) {
  if (const auto* planned = std::get_if<engine::event::Planned>(&event)) {
    (*state.download_progress().lock())[id] = {planned->files, 0};
  } else if (const auto* progress = std::get_if<engine::event::Progress>(&event)) {
    auto counts = state.download_progress().lock();
    // An entry already removed stays removed.
    if (auto found = counts->find(id); found != counts->end()) {
      found->second.fetched = progress->files_done;
    }
  }
}

}  // namespace

void pull_event_payload(core::AppState& state, std::int64_t id, const engine::FetchEvent& event) {
  keep_file_counts(state, core::PullId{id}, event);
  json::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.integer(id);
  payload.key("event");
  engine::write_json(payload, event);
  payload.end_object();
  (void)state.events().emit("pull-event", payload.text());
}

void emit_pulls_changed(core::AppState& state) {
  (void)state.events().emit("pulls-changed", "null");
}

}  // namespace montaro::pulls
