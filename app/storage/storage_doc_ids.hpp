#pragma once
// The ids of the storage documents in a workspace's store. Each carries the writing PC's service
// device id in decimal: "holdings:<device id>:<scope key>", "offload-ask:<device id>:<nonce>" and
// "offload-ok:<device id>:<nonce>". The scope key is core::scope_key of the place's project.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/server/ids.hpp"

namespace montaro::storage {

inline constexpr std::string_view k_holdings_prefix = "holdings:";
inline constexpr std::string_view k_ask_prefix = "offload-ask:";
inline constexpr std::string_view k_answer_prefix = "offload-ok:";

// The device id as ids carry it: decimal, "-" for a negative one, no "+" and no leading zeros.
std::string device_id_text(server::DeviceId device);

// An offload check's nonce: the nanoseconds since 1970-01-01 UTC in lower-case hexadecimal,
// without prefix or leading zeros ("0" for a clock before 1970); 16 digits for present dates.
std::string offload_nonce(std::chrono::system_clock::time_point now);
// A text offload_nonce could have made: 1 to 32 lower-case hexadecimal digits, no leading zero.
bool is_offload_nonce(std::string_view text);

std::string holdings_doc_id(server::DeviceId device, std::string_view scope_key);
std::string ask_doc_id(server::DeviceId device, std::string_view nonce);
std::string answer_doc_id(server::DeviceId device, std::string_view nonce);

struct HoldingsDocId {
  server::DeviceId device;
  std::string scope_key;
  bool operator==(const HoldingsDocId&) const = default;
};
// The id as holdings_doc_id writes it, with a scope key that is not empty.
std::optional<HoldingsDocId> parse_holdings_doc_id(std::string_view id);

struct OffloadDocId {
  server::DeviceId device;
  std::string nonce;
  bool operator==(const OffloadDocId&) const = default;
};
// The ids as ask_doc_id and answer_doc_id write them, with a nonce that is_offload_nonce takes.
std::optional<OffloadDocId> parse_ask_doc_id(std::string_view id);
std::optional<OffloadDocId> parse_answer_doc_id(std::string_view id);

// The device a share announcement's id names, "share:<device id>:<share id>", written as
// device_id_text writes it; none for any other id. Only that device speaks for the share,
// whichever device the service recorded as the document's writer.
std::optional<server::DeviceId> share_doc_device(std::string_view id);

}  // namespace montaro::storage
