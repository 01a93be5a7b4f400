/*
 * Builds the ids of the storage documents and reads them back, taking only the text the builders
 * would write. The parsers share split_doc_id, which cuts off the prefix and reads the device up
 * to the next colon; each then puts its own demand on the rest, either the form of a nonce or
 * merely that it is not empty. Writing and reading both rely on device_id_text, so a device has
 * one accepted spelling.
 */
#include "app/storage/storage_doc_ids.hpp"

#include <cstdint>

#include "app/documents/documents.hpp"
#include "base/decimal.hpp"

namespace montaro::storage {
namespace {

std::string id_of(std::string_view prefix, server::DeviceId device, std::string_view rest) {
  std::string id(prefix);
  id += device_id_text(device);
  id += ':';
  id += rest;
  return id;
}

// The device id and what follows its ":", for ids whose device is written as device_id_text
// writes it: "holdings:+17:library" is no id of device 17.
struct DeviceAndRest {
  server::DeviceId device;
  // Points into the id given to split_doc_id, so it must be copied before that text goes away, as
  // the parsers do.
  std::string_view rest;
};
std::optional<DeviceAndRest> split_doc_id(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  id.remove_prefix(prefix.size());
  // Only the first colon splits, so the rest may hold more: "holdings:17:project:a:b" gives the
  // scope key "project:a:b".
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(0, colon);
  const auto device = base::parse_decimal(digits);
  // Writing the number back and comparing refuses every other spelling: "017" read as 17 would be
  // written "17", which differs.
  if (!device || device_id_text(server::DeviceId(*device)) != digits) return std::nullopt;
  return DeviceAndRest{server::DeviceId(*device), id.substr(colon + 1)};
}

std::optional<OffloadDocId> parse_offload_doc_id(std::string_view id, std::string_view prefix) {
  auto split = split_doc_id(id, prefix);
  if (!split || !is_offload_nonce(split->rest)) return std::nullopt;
  return OffloadDocId{split->device, std::string(split->rest)};
}

}  // namespace

std::string device_id_text(server::DeviceId device) { return std::to_string(device.value); }

std::string offload_nonce(std::chrono::system_clock::time_point now) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A clock at or before 1970 becomes 0, which needs its own answer: the loop below would leave
  // the text empty.
  std::uint64_t left = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  if (left == 0) return "0";
  std::string digits;
  // Takes the lowest four bits each round and puts their digit in front: 255 gives "f", then "ff",
  // and then nothing is left.
  for (; left != 0; left >>= 4) digits.insert(digits.begin(), "0123456789abcdef"[left & 0xF]);
  return digits;
}

bool is_offload_nonce(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  // A lone "0" passes because offload_nonce writes it; a zero before other digits does not.
  if (text.size() > 1 && text.front() == '0') return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string holdings_doc_id(server::DeviceId device, std::string_view scope_key) {
  return id_of(k_holdings_prefix, device, scope_key);
}

std::string ask_doc_id(server::DeviceId device, std::string_view nonce) {
  return id_of(k_ask_prefix, device, nonce);
}

std::string answer_doc_id(server::DeviceId device, std::string_view nonce) {
  return id_of(k_answer_prefix, device, nonce);
}

std::optional<HoldingsDocId> parse_holdings_doc_id(std::string_view id) {
  auto split = split_doc_id(id, k_holdings_prefix);
  if (!split || split->rest.empty()) return std::nullopt;
  return HoldingsDocId{split->device, std::string(split->rest)};
}

std::optional<OffloadDocId> parse_ask_doc_id(std::string_view id) {
  return parse_offload_doc_id(id, k_ask_prefix);
}

std::optional<OffloadDocId> parse_answer_doc_id(std::string_view id) {
  return parse_offload_doc_id(id, k_answer_prefix);
}

std::optional<server::DeviceId> share_doc_device(std::string_view id) {
  auto split = split_doc_id(id, documents::k_share_doc_prefix);
  // The share id only has to be there, its form is not looked at: "share:17:3:x" still names
  // device 17.
  if (!split || split->rest.empty()) return std::nullopt;
  return split->device;
}

}  // namespace montaro::storage
