#pragma once
// Where a clip's review preparation stands, as `review_prepare` answers it.

#include <cstdint>
#include <optional>
#include <string>

#include "app/media/ready_record.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::media {

struct PrepareStatus {
  // "waiting", "working", "done", "failed" or "needsFfmpeg"; empty for an entry a job step made
  // before its job registered.
  std::string status;
  std::uint32_t percent = 0;  // 0 to 100
  std::string step;           // the current step's sentence; empty when done
  std::optional<std::string> error;  // with "failed"
  std::optional<Ready> ready;        // complete when "done", preliminary or partial otherwise
  std::optional<std::string> needs;  // with "needsFfmpeg": "picture", "format" or "tracks"
  bool operator==(const PrepareStatus&) const = default;
};
constexpr auto json_record(const PrepareStatus*) {
  return json::record<PrepareStatus>(
             "PrepareStatus", json::field("status", &PrepareStatus::status),
             json::field("percent", &PrepareStatus::percent),
             json::field("step", &PrepareStatus::step), json::field("error", &PrepareStatus::error),
             json::field("ready", &PrepareStatus::ready), json::field("needs", &PrepareStatus::needs))
      .objects_only()
      .unique_keys();
}

// The answer's compact JSON, the record nested as `write_ready` writes it; fails as that does.
base::Result<std::string> write_prepare_status(const PrepareStatus& status);

}  // namespace montaro::media
