/*
 * Builds, writes, reads and checks the signed statement that ties an endpoint id to a user and a
 * device. Signing and checking build the message with the same helper, so both sides cover the
 * same bytes. Parsing does not look at the signature: a parsed claim proves nothing until
 * `claim_holds` has accepted it.
 */
#include "app/key_material/endpoint_claim.hpp"

#include "app/key_material/labels.hpp"
#include "json/records.hpp"

namespace montaro::key_material {

constexpr auto json_record(const EndpointClaim*) {
  return json::record<EndpointClaim>(
      "EndpointClaim", json::field("user_id", &EndpointClaim::user_id),
      json::field("device_id", &EndpointClaim::device_id),
      json::field("endpoint_id", &EndpointClaim::endpoint_id),
      json::field("user_key", &EndpointClaim::user_key),
      json::field("signature", &EndpointClaim::signature));
}

namespace {

// User 7, device 3 and endpoint "abc" give "7\n3\nabc". The numbers can't contain a newline and
// the free text comes last, so two different triples never give the same message.
std::string signed_message(server::UserId user_id, server::DeviceId device_id,
                           std::string_view endpoint_id) {
  return std::to_string(user_id.value) + "\n" + std::to_string(device_id.value) + "\n" +
         std::string(endpoint_id);
}

}  // namespace

std::string endpoint_doc_id(server::DeviceId device) {
  return std::string(k_endpoint_doc_prefix) + std::to_string(device.value);
}

EndpointClaim make_endpoint_claim(const Secret& user, server::UserId user_id,
                                  server::DeviceId device_id, std::string_view endpoint_id) {
  const std::string message = signed_message(user_id, device_id, endpoint_id);
  return EndpointClaim{user_id, device_id, std::string(endpoint_id), public_key_text(user),
                       sign_with_key(user, labels::endpoint, as_bytes(message))};
}

std::string write_endpoint_claim(const EndpointClaim& claim) { return json::to_json(claim); }

base::Result<EndpointClaim> parse_endpoint_claim(std::string_view body) {
  auto read = json::read_text<EndpointClaim>(body);
  if (!read) return base::fail(read.error().text());
  return std::move(read).value();
}

bool claim_holds(const EndpointClaim& claim, const PublicKey& user_key, server::UserId user_id,
                 server::DeviceId device_id, std::string_view endpoint_id) {
  // The fields must match what the caller expects before the signature counts, so a valid claim
  // about another device is refused. The key is the caller's `user_key`; the claim's own key text
  // is not read here.
  if (claim.user_id != user_id || claim.device_id != device_id ||
      claim.endpoint_id != endpoint_id) {
    return false;
  }
  const std::string message = signed_message(user_id, device_id, endpoint_id);
  return signed_with_key(user_key, labels::endpoint, as_bytes(message), claim.signature);
}

}  // namespace montaro::key_material
