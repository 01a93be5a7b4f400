// What the stand-in OBS answers to what a client sends: the Identify check and the Response to
// a Request, without the connection around them.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/obs_stand_in.hpp"

namespace montaro::test {

using json = nlohmann::json;

namespace {

// OBS's own close codes for an Identify it refuses.
constexpr std::uint16_t k_close_decode_error = 4002;
// Given both when `d` is absent and when `d` holds no `rpcVersion`.
constexpr std::uint16_t k_close_missing_field = 4003;
constexpr std::uint16_t k_close_field_type = 4004;
// Also the answer to an `op` that is absent or not an integer, not just to a number outside the
// client's list.
constexpr std::uint16_t k_close_unknown_op = 4006;
constexpr std::uint16_t k_close_not_identified = 4007;
constexpr std::uint16_t k_close_auth_failed = 4009;
constexpr std::uint16_t k_close_rpc_version = 4010;
// The ops a client may send at all; any of them but Identify comes too early before Identified.
constexpr int k_client_ops[] = {1, 3, 6, 8};

// Hashes the bytes of the text and gives the digest as base64, 44 characters for its 32 bytes. A
// failed hash throws, so no half-filled digest is ever encoded.
std::string sha256_base64(std::string_view text) {
  unsigned char digest[32];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("OBS stand-in: SHA-256 failed");
  }
  // The digest is raw bytes that may include zeros, so the view carries its length instead of
  // relying on a terminator.
  return obs_stand_in_base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// The `comment` key is left out, not set to null, when there is no comment.
json request_status(bool result, int code, std::optional<std::string> comment = std::nullopt) {
  json status = {{"result", result}, {"code", code}};
  if (comment) status["comment"] = *comment;
  return status;
}

// Hours grow without wrapping at a day, while minutes and seconds are taken modulo 60. 61500 ms
// gives 0 hours, 61500 / 60000 % 60 = 1 minute, 61 % 60 = 1 second and 500 left over, so
// "00:01:01.500".
std::string timecode_of(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

// The requests the stand-in answers, as GetVersion lists them.
const std::vector<std::string> k_answered = {"GetVersion", "GetRecordStatus", "GetStreamStatus",
                                             "CreateRecordChapter"};

}  // namespace

// Base64 turns each started group of 3 bytes into 4 characters, so 32 bytes need 4 * ((32 + 2) /
// 3) = 44. Empty input gives an empty string.
std::string obs_stand_in_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a zero byte after the text. It lands on the string's own
  // terminator, so the buffer needs no extra room, and the returned length doesn't count it.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The second hash takes the base64 text of the first one, not its raw digest. A client that feeds
// in the raw bytes, or swaps salt and challenge, gets another string and is refused.
std::string ObsStandIn::auth_string(std::string_view password, std::string_view salt,
                                    std::string_view challenge) {
  std::string secret = sha256_base64(std::string(password) + std::string(salt));
  return sha256_base64(secret + std::string(challenge));
}

// The checks go from the outside in and the first that fails picks the code, so their order
// matters: {"op":1,"d":{}} gives 4003 for the absent `rpcVersion` even when a password is set,
// never 4009. No value means the Identify is accepted.
std::optional<std::uint16_t> obs_identify_refusal(std::string_view text, std::string_view password,
                                                  std::string_view salt,
                                                  std::string_view challenge) {
  // With exceptions turned off, malformed text comes back as a discarded value. Valid JSON that
  // isn't an object, such as [1], gets the same code.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return k_close_decode_error;
  if (!message.contains("op") || !message["op"].is_number_integer()) return k_close_unknown_op;
  const auto op = message["op"].get<std::int64_t>();
  if (op != 1) {
    // An op of 6 is in the list but comes too early, so it gives 4007. An op of 42 is not in the
    // list and gives 4006.
    const bool known =
        std::find(std::begin(k_client_ops), std::end(k_client_ops), op) != std::end(k_client_ops);
    return known ? k_close_not_identified : k_close_unknown_op;
  }
  if (!message.contains("d")) return k_close_missing_field;
  const json& d = message["d"];
  if (!d.is_object()) return k_close_field_type;
  if (!d.contains("rpcVersion")) return k_close_missing_field;
  if (!d["rpcVersion"].is_number_integer()) return k_close_field_type;
  if (d["rpcVersion"] != 1) return k_close_rpc_version;
  // Without a password, whatever `authentication` the client sends is ignored. With one, the
  // comparison is between JSON values, so a number such as 7 is simply unequal and gives 4009
  // instead of a type error.
  if (!password.empty()) {
    if (!d.contains("authentication") ||
        d["authentication"] != ObsStandIn::auth_string(password, salt, challenge)) {
      return k_close_auth_failed;
    }
  }
  return std::nullopt;
}

// Builds the `d` part of a Response. `chapter` is written only for a CreateRecordChapter with a
// string name and otherwise keeps what the caller put there.
nlohmann::json obs_stand_in_answer(const nlohmann::json& request, const ObsOutputs& outputs,
                                   std::optional<std::string>& chapter) {
  json d = json::object();
  // The key is tested first because operator[] on a const JSON object must not be given a key it
  // lacks. The pointer leads into `request` and is valid only as long as that is.
  const json* type =
      request.is_object() && request.contains("requestType") ? &request["requestType"] : nullptr;
  // The id goes back with whatever JSON type it came in, and is set before any refusal so that
  // those carry it too.
  if (request.is_object() && request.contains("requestId")) d["requestId"] = request["requestId"];
  if (!type || !type->is_string()) {
    d["requestStatus"] = request_status(false, 203, "Your request is missing a `requestType`");
    return d;
  }
  d["requestType"] = *type;
  const std::string name = type->get<std::string>();
  // Absent data becomes null, which the object test further down treats like data without the
  // field.
  const json data = request.contains("requestData") ? request["requestData"] : json();
  if (name == "GetVersion") {
    d["requestStatus"] = request_status(true, 100);
    d["responseData"] = {{"obsVersion", outputs.obs_version},
                         {"obsWebSocketVersion", "5.5.2"},
                         {"rpcVersion", 1},
                         {"availableRequests", json(k_answered)},
                         {"supportedImageFormats", json::array({"png", "jpg"})},
                         {"platform", "windows"},
                         {"platformDescription", "Windows 11 (10.0)"}};
  } else if (name == "GetRecordStatus" || name == "GetStreamStatus") {
    bool active = name == "GetRecordStatus" ? outputs.recording : outputs.streaming;
    // An idle output reports 0 whatever duration has been set.
    std::int64_t duration = active ? outputs.duration_ms : 0;
    d["requestStatus"] = request_status(true, 100);
    d["responseData"] = {{"outputActive", active},
                         {"outputDuration", duration},
                         {"outputTimecode", timecode_of(duration)},
                         {"outputBytes", 0}};
    // The two outputs report different extras.
    if (name == "GetRecordStatus") {
      d["responseData"]["outputPaused"] = false;
    } else {
      d["responseData"].update({{"outputReconnecting", false},
                                {"outputCongestion", 0},
                                {"outputSkippedFrames", 0},
                                {"outputTotalFrames", 0}});
    }
  } else if (name == "CreateRecordChapter") {
    const json* wanted =
        data.is_object() && data.contains("chapterName") ? &data["chapterName"] : nullptr;
    // Stored before the checks below, so a name is kept even when the request is then refused with
    // 501 because nothing is recording.
    if (wanted && wanted->is_string()) chapter = wanted->get<std::string>();
    // The type is checked before the recording state, so a name that is not a string gives 401
    // even while idle. An absent name is accepted.
    if (wanted && !wanted->is_string()) {
      d["requestStatus"] =
          request_status(false, 401, "The field value of `chapterName` must be a string.");
    } else if (!outputs.recording) {
      d["requestStatus"] = request_status(false, 501, "Record output is not running.");
    } else {
      d["requestStatus"] = request_status(true, 100);
    }
  } else {
    d["requestStatus"] = request_status(false, 204, "Your request type is not valid.");
  }
  return d;
}

}  // namespace montaro::test
