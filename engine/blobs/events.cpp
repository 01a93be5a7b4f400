/*
 * Turns transfer events and reports into JSON text. An event is written as an envelope with its
 * name and a data object; a visit on the variant picks the overload that fills that object, and
 * the verified and done events nest a whole report in it. The string forms run the same writers on
 * a fresh json::Writer and take its text.
 */
#include "engine/blobs/events.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace montaro::engine::blobs {

std::string_view route_text(Route route) {
  switch (route) {
    case Route::direct:
      return "direct";
    case Route::relay:
      return "relay";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enum.
    case Route::unknown:
      break;
  }
  return "unknown";
}

// Megabytes are decimal: 3,000,000 bytes in 2 seconds give 1.5. The floor on the time keeps a zero
// duration from dividing by zero.
double mbytes_per_sec(std::uint64_t payload_bytes, double secs) {
  return static_cast<double>(payload_bytes) / 1e6 / std::max(secs, 1e-9);
}

namespace {

void strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// The data overloads write only keys and values; the caller has already opened the object and
// closes it afterwards.
void data(json::Writer& w, const event::Connected& e) {
  w.key("ms");
  w.number(e.ms);
  w.key("route");
  w.string(route_text(e.route));
}
void data(json::Writer& w, const event::Checking& e) {
  w.key("bytes");
  w.unsigned_integer(e.bytes);
}
void data(json::Writer& w, const event::Planned& e) {
  w.key("files");
  w.unsigned_integer(e.files);
  w.key("bytes");
  w.unsigned_integer(e.bytes);
  w.key("alreadyLocal");
  w.unsigned_integer(e.already_local);
}
void data(json::Writer& w, const event::Progress& e) {
  w.key("received");
  w.unsigned_integer(e.received);
  w.key("have");
  w.unsigned_integer(e.have);
  w.key("total");
  w.unsigned_integer(e.total);
  w.key("mbytesPerSec");
  w.number(e.mbytes_per_sec);
  w.key("route");
  w.string(route_text(e.route));
  w.key("filesDone");
  w.unsigned_integer(e.files_done);
}
void data(json::Writer& w, const event::Exported& e) {
  w.key("files");
  w.unsigned_integer(e.files);
  w.key("skipped");
  w.unsigned_integer(e.skipped);
}
void data(json::Writer& w, const event::Verified& e) {
  w.key("report");
  write_json(w, e.report);
}
void data(json::Writer& w, const event::Done& e) {
  w.key("summary");
  write_json(w, e.summary);
}

std::string_view name(const TransferEvent& e) {
  // Indexed by the variant's alternative number, so this order must match the order of types in
  // TransferEvent. Connected is 0 and Done is 6; a type inserted in the middle shifts every name
  // after it.
  static constexpr std::string_view names[] = {"connected", "checking", "planned", "progress",
                                               "exported",  "verified", "done"};
  return names[e.index()];
}

}  // namespace

void write_json(json::Writer& w, const VerifyReport& r) {
  w.begin_object();
  w.key("matched");
  w.unsigned_integer(r.matched);
  w.key("mismatched");
  strings(w, r.mismatched);
  w.key("missing");
  strings(w, r.missing);
  w.end_object();
}

void write_json(json::Writer& w, const FetchReport& r) {
  w.begin_object();
  w.key("files");
  w.unsigned_integer(r.files);
  w.key("bytesRequested");
  w.unsigned_integer(r.bytes_requested);
  w.key("alreadyLocal");
  w.unsigned_integer(r.already_local);
  w.key("payloadBytes");
  w.unsigned_integer(r.payload_bytes);
  w.key("secs");
  w.number(r.secs);
  w.key("mbytesPerSec");
  w.number(r.mbytes_per_sec);
  w.key("route");
  w.string(route_text(r.route));
  w.key("directAfterSecs");
  // The key is written even without a value, as null, so readers find the same set of keys in
  // every report.
  if (r.direct_after_secs)
    w.number(*r.direct_after_secs);
  else
    w.null();
  w.key("verify");
  write_json(w, r.verify);
  w.end_object();
}

void write_json(json::Writer& w, const TransferEvent& e) {
  w.begin_object();
  w.key("event");
  w.string(name(e));
  w.key("data");
  w.begin_object();
  // Resolved at compile time for each alternative: a new event type without its own data overload
  // doesn't build.
  std::visit([&](const auto& v) { data(w, v); }, e);
  w.end_object();
  w.end_object();
}

std::string to_json(const TransferEvent& e) {
  json::Writer w;
  write_json(w, e);
  return w.take();
}

std::string to_json(const FetchReport& r) {
  json::Writer w;
  write_json(w, r);
  return w.take();
}

}  // namespace montaro::engine::blobs
