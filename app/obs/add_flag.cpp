// Saving one flag: the recording's chapter, the row, the link state and the sentence.

#include <limits>

#include <fmt/format.h>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/obs/flag_sentence.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/locate_moment.hpp"
#include "app/obs/obs_link.hpp"
#include "app/obs/obs_state.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"

namespace montaro::obs {
namespace {

// The table keeps signed 64-bit offsets; a larger one given by a caller is held at the largest.
std::uint64_t storable_offset(std::uint64_t ms) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::min(ms, largest);
}

std::string flag_sentence(const std::string& label, const Moment& moment) {
  const std::string offset = format_offset(moment.at_ms);
  if (moment.stream_start) return fmt::format("{} at {} in the stream", label, offset);
  if (!moment.file) return fmt::format("{} at {}", label, offset);
  const std::string name =
      base::lossy_utf8(core::file_name_text(*moment.file), base::Lossy::each_maximal_part);
  return fmt::format("{} at {} in {}", label, offset, name);
}

base::Status insert_flag(core::AppState& state, const std::string& label, const std::string& color,
                         const Moment& moment) {
  const std::int64_t created = base::unix_seconds(state.services().clock);
  auto connection = state.lock_database();
  return connection->db.run(
      "INSERT INTO obs_flags (file, at_ms, created, label, color, stream_start) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      moment.file, static_cast<std::int64_t>(moment.at_ms), created, label, color,
      moment.stream_start);
}

}  // namespace

boost::asio::awaitable<Sentence> add_flag(core::App& app, std::string label, std::string color,
                                          std::optional<Moment> given) {
  core::AppState& state = *app.state();
  const bool computed = !given.has_value();
  Moment moment;
  if (given) {
    moment = std::move(*given);
  } else {
    auto position = co_await locate_moment(app);
    if (!position) co_return refusal(refusal_text(position.error(), "Flag not saved"));
    moment = std::move(position).value();
  }
  moment.at_ms = storable_offset(moment.at_ms);
  const bool stream = moment.stream_start.has_value();

  // Counted before anything can fail, so chapter numbers stay distinct across interleaved flags.
  std::uint32_t n = 0;
  std::shared_ptr<ObsClient> client;
  update_obs_state(state, [&](ObsState& s) {
    n = stream ? ++s.flags_this_stream : ++s.flags_this_recording;
    client = s.connection;
  });

  // A moment handed in by the dock may be long past, so only a live one becomes a chapter.
  if (computed && !stream && client) {
    json::Value data = json::Value::make_object({json::Member{
        "chapterName", json::Value::make_string(fmt::format("Montaro {}: {}", n, label))}});
    // An OBS without chapters (or a failed one) still gets the flag saved.
    std::string type = "CreateRecordChapter";
    (void)co_await client->request(std::move(type), std::move(data));
  }

  if (auto inserted = insert_flag(state, label, color, moment); !inserted) {
    co_return refusal(base::error_text(inserted.error()));
  }

  std::string sentence = flag_sentence(label, moment);
  update_obs_state(state, [&](ObsState& s) { s.last_flag = sentence; });
  core::log_activity(state, "flag", sentence, std::nullopt, std::nullopt);
  // Turning flags into notes has its own rules and retries; its outcome changes nothing here.
  (void)co_await flags_to_notes(app);
  emit_obs_changed(state.events());
  co_return sentence;
}

}  // namespace montaro::obs
