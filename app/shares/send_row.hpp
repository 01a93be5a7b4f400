#pragma once
// One send of files of this PC's shares to one peer, as the transfers view lists it, and the
// stored record of a finished or stopped send that keeps it across restarts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/records.hpp"

namespace montaro::shares {

struct SendRow {
  std::string id;      // the engine's send id; also the key of its stored record
  std::string person;  // "" when the peer's device has no name
  std::string device;
  std::string folder;  // the folder of the share holding the first of the send's files
  std::uint64_t files = 0;
  std::uint64_t files_done = 0;
  std::uint64_t bytes = 0;
  std::uint64_t sent = 0;
  std::optional<std::string> current;  // relative path of the file being sent now
  std::string state;                   // "sending", "done", "stopped" or "checking"
  std::uint64_t started_ms = 0;
  std::uint64_t updated_ms = 0;
  std::uint64_t active_ms = 0;
  std::optional<std::string> route;  // "direct" or "relay" while sending over a known path

  // Inside the program only: the requested hashes in send order, the first shared file's hash
  // the peer has not received completely, and the stopped send this one takes up.
  std::vector<std::string> hashes;
  std::optional<std::string> next;
  std::optional<std::string> continues;
};

// The page's form: exactly these keys, in this order.
constexpr auto json_record(const SendRow*) {
  return json::record<SendRow>(
      "SendRow", json::field("id", &SendRow::id), json::field("person", &SendRow::person),
      json::field("device", &SendRow::device), json::field("folder", &SendRow::folder),
      json::field("files", &SendRow::files), json::field("filesDone", &SendRow::files_done),
      json::field("bytes", &SendRow::bytes), json::field("sent", &SendRow::sent),
      json::field("current", &SendRow::current), json::field("state", &SendRow::state),
      json::field("startedMs", &SendRow::started_ms),
      json::field("updatedMs", &SendRow::updated_ms),
      json::field("activeMs", &SendRow::active_ms), json::field("route", &SendRow::route));
}

// One entry of the settings value `send_history`. `next` is a hash, as in the row.
struct SentRecord {
  std::string id;
  std::string person;
  std::string device;
  std::string folder;
  std::uint64_t files = 0;
  std::uint64_t files_done = 0;
  std::uint64_t bytes = 0;
  std::uint64_t sent = 0;
  std::string state;  // "done" or "stopped"
  std::uint64_t started_ms = 0;
  std::uint64_t updated_ms = 0;
  std::optional<std::string> next;       // left out when absent
  std::optional<std::string> continues;  // left out when absent
};

constexpr auto json_record(const SentRecord*) {
  return json::record<SentRecord>(
      "SentRecord", json::field("id", &SentRecord::id), json::field("person", &SentRecord::person),
      json::field("device", &SentRecord::device), json::field("folder", &SentRecord::folder),
      json::field("files", &SentRecord::files), json::field("filesDone", &SentRecord::files_done),
      json::field("bytes", &SentRecord::bytes), json::field("sent", &SentRecord::sent),
      json::field("state", &SentRecord::state), json::field("startedMs", &SentRecord::started_ms),
      json::field("updatedMs", &SentRecord::updated_ms),
      json::field("next", &SentRecord::next).skip_if_none(),
      json::field("continues", &SentRecord::continues).skip_if_none());
}

}  // namespace montaro::shares
