/*
 * Translates between the link's JSON text and typed values, keeping no state between calls.
 * Incoming text is parsed under a limit and sorted by its op; the d member that comes with it then
 * goes to the reader for that kind of message, be it a hello, an event or a response. Members that
 * are missing or of the wrong type become empty values or errors, so odd input needs no checks by
 * the caller. Outgoing messages are written directly as compact JSON.
 */
#include "app/obs/obs_messages.hpp"

#include <utility>

#include "app/obs/obs_link_error.hpp"
#include "json/writer.hpp"

namespace montaro::obs {

namespace {

// A missing member is written as null, like every other value: compact JSON.
std::string obs_member_json(const json::Value* value) {
  return value ? value->dump() : std::string("null");
}

// Gives null for a value that is not an object as well as for a missing key, so callers can look
// into unchecked input step by step.
const json::Value* obs_member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

}  // namespace

json::ParseLimits obs_parse_limits() {
  // The replies the link uses hold a few dozen values; this keeps a capped message from costing
  // many times its size in memory.
  return json::ParseLimits{.max_values = 65536};
}

// Only a non-negative integer counts; an op given as text is treated like a missing one.
std::optional<std::uint64_t> obs_op_number(const json::Value& message) {
  const json::Value* op = obs_member(message, "op");
  if (!op || op->kind() != json::Value::Kind::unsigned_integer) return std::nullopt;
  return op->as_uint();
}

ObsMessage classify_obs_message(const json::Value& message) {
  ObsMessage out;
  std::optional<std::uint64_t> op = obs_op_number(message);
  if (!op) return out;
  switch (*op) {
    case 0: out.op = ObsOp::hello; break;
    case 2: out.op = ObsOp::identified; break;
    case 5: out.op = ObsOp::event; break;
    case 7: out.op = ObsOp::response; break;
    default: return out;
  }
  // The op was found in message, so it is known to be an object here. An op outside the switch
  // returns earlier and leaves d unset.
  if (const json::Value* d = message.find("d")) out.d = *d;
  return out;
}

// Fails only when the text does not parse. Valid JSON with an unknown op succeeds and keeps the
// default op.
json::ReadResult<ObsMessage> read_obs_text(std::string_view text) {
  json::ReadResult<json::Value> parsed = json::parse(text, obs_parse_limits());
  if (!parsed) return base::Failure<json::ReadError>{std::move(parsed).error()};
  return classify_obs_message(*parsed);
}

// No authentication member means no password is asked for and gives an empty optional, which is a
// success. Once the member exists, both texts are required.
base::Result<std::optional<ObsChallenge>> hello_challenge(const json::Value& d) {
  const json::Value* auth = obs_member(d, "authentication");
  if (!auth) return std::optional<ObsChallenge>();
  const json::Value* challenge = obs_member(*auth, "challenge");
  if (!challenge || !challenge->is_string()) {
    return base::fail(base::Error("no challenge", ObsLinkError::no_challenge));
  }
  const json::Value* salt = obs_member(*auth, "salt");
  if (!salt || !salt->is_string()) {
    return base::fail(base::Error("no salt", ObsLinkError::no_salt));
  }
  return std::optional<ObsChallenge>(ObsChallenge{challenge->as_string(), salt->as_string()});
}

ObsEvent obs_event_of(const json::Value& d) {
  ObsEvent event;
  const json::Value* type = obs_member(d, "eventType");
  if (type && type->is_string()) event.type = type->as_string();
  if (const json::Value* data = obs_member(d, "eventData")) event.data = *data;
  return event;
}

std::string response_id(const json::Value& d) {
  const json::Value* id = obs_member(d, "requestId");
  return id && id->is_string() ? id->as_string() : std::string();
}

// Only a boolean true is success. With no requestStatus at all, a GetVersion reply fails with
// "GetVersion failed: code null null".
base::Result<json::Value> response_outcome(std::string_view type, const json::Value& d) {
  const json::Value* status = obs_member(d, "requestStatus");
  const json::Value* result = status ? obs_member(*status, "result") : nullptr;
  if (result && result->kind() == json::Value::Kind::boolean && result->as_bool()) {
    const json::Value* data = obs_member(d, "responseData");
    return data ? *data : json::Value();
  }
  const json::Value* code = status ? obs_member(*status, "code") : nullptr;
  const json::Value* comment = status ? obs_member(*status, "comment") : nullptr;
  return base::fail(base::Error(std::string(type) + " failed: code " + obs_member_json(code) +
                                    " " + obs_member_json(comment),
                                ObsLinkError::failed));
}

std::string identify_text(const std::optional<std::string>& authentication) {
  json::Writer w;
  w.begin_object();
  w.key("d");
  w.begin_object();
  if (authentication) {
    w.key("authentication");
    w.string(*authentication);
  }
  w.key("eventSubscriptions");
  w.integer(64);
  w.key("rpcVersion");
  w.integer(1);
  w.end_object();
  w.key("op");
  w.integer(1);
  w.end_object();
  return w.take();
}

std::string request_text(std::string_view type, std::string_view id, const json::Value& data) {
  json::Writer w;
  w.begin_object();
  w.key("d");
  w.begin_object();
  w.key("requestData");
  // Written raw because dump() already gives JSON; as a string it would be quoted a second time.
  w.raw(data.dump());
  w.key("requestId");
  w.string(id);
  w.key("requestType");
  w.string(type);
  w.end_object();
  w.key("op");
  w.integer(6);
  w.end_object();
  return w.take();
}

// Uses a larger unit only when it divides evenly, so no size is rounded: 1048576 gives 1 MiB, 2048
// gives 2 KiB and 1536 stays 1536 bytes.
std::string size_words(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  if (bytes >= kib * kib && bytes % (kib * kib) == 0) return std::to_string(bytes / (kib * kib)) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace montaro::obs
