#pragma once
// The messages of the OBS link as text: what one incoming text message is (Hello, Identified,
// Event, Response or something to skip) with the fields the link reads, and the two messages the
// link writes (Identify, Request). Pure, so whatever holds the port can be fuzzed against it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/obs/obs_link.hpp"
#include "base/error.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"

namespace montaro::obs {

enum class ObsOp { hello, identified, event, response, other };

struct ObsMessage {
  ObsOp op = ObsOp::other;
  json::Value d;  // the message's `d` as sent (null when missing)
};

// How much one message may make the reader hold beyond its own size.
json::ParseLimits obs_parse_limits();

// The op of a parsed message: only a non-negative whole number counts (0.0 is not 0).
std::optional<std::uint64_t> obs_op_number(const json::Value& message);

// One text message: its kind and `d`, or the parse error when it is not JSON.
json::ReadResult<ObsMessage> read_obs_text(std::string_view text);
ObsMessage classify_obs_message(const json::Value& message);

// The challenge of a Hello's `d`: none when it asks for no password, "no challenge" or "no salt"
// when it asks without the texts needed (the challenge is looked at first).
struct ObsChallenge {
  std::string challenge;
  std::string salt;
};
base::Result<std::optional<ObsChallenge>> hello_challenge(const json::Value& d);

// An Event's `d`: its `eventType` ("" unless text) and a copy of its `eventData` (null).
ObsEvent obs_event_of(const json::Value& d);

// A Response's `requestId` ("" unless text).
std::string response_id(const json::Value& d);

// A Response's outcome for the request type: its `responseData` (null when missing) when
// `requestStatus.result` is true, otherwise "{type} failed: code {code} {comment}".
base::Result<json::Value> response_outcome(std::string_view type, const json::Value& d);

// Compact, members in ascending key order.
std::string identify_text(const std::optional<std::string>& authentication);
std::string request_text(std::string_view type, std::string_view id, const json::Value& data);

// "1 MiB", "64 KiB" or "300 bytes", for the link's own messages.
std::string size_words(std::size_t bytes);

}  // namespace montaro::obs
