/*
 * Builds the JSON event lines and writes them to standard output. The line functions only return
 * text, without a line feed; emit_event adds it and does the writing under one process-wide lock,
 * so lines from several threads don't mix. normalised_line takes any parsed value and writes it in
 * the same key order as the hand-built events.
 */
#include "transcribe/events.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace montaro::transcribe {
namespace {

// Recurses through arrays and objects, so sorting applies at every depth, while array items keep
// their order.
void write_value(json::Writer& w, const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::null:
      w.null();
      break;
    case Kind::boolean:
      w.boolean(value.as_bool());
      break;
    case Kind::integer:
      w.integer(value.as_int());
      break;
    case Kind::unsigned_integer:
      w.unsigned_integer(value.as_uint());
      break;
    case Kind::floating:
      w.number(value.as_float());
      break;
    case Kind::string:
      w.string(value.as_string());
      break;
    case Kind::array:
      w.begin_array();
      for (const auto& item : value.items()) write_value(w, item);
      w.end_array();
      break;
    case Kind::object: {
      // Sorted by key; of repeated keys the last one stays, as a map would keep it.
      std::vector<const json::Member*> members;
      for (const auto& m : value.members()) members.push_back(&m);
      // The sort must be stable: equal keys stay in input order, which is what makes the last of
      // them the last value given.
      std::stable_sort(
          members.begin(), members.end(),
          [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
      w.begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        // Skips a member when the next has the same key. For b:1, a:0, b:2 the sorted order is
        // a:0, b:1, b:2; b:1 is passed over and b:2 is written.
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
        w.key(members[i]->key);
        write_value(w, members[i]->value);
      }
      w.end_object();
      break;
    }
  }
}

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Keys are put down in ascending order by hand here and in the functions below, so a new key has
// to go in at its sorted place.
std::string info_line(std::string_view device, std::optional<std::uint64_t> duration_ms) {
  json::Writer w;
  w.begin_object();
  w.key("device");
  w.string(device);
  w.key("durationMs");
  // An unknown duration is written as null rather than left out, so the key is present either way.
  if (duration_ms) {
    w.unsigned_integer(*duration_ms);
  } else {
    w.null();
  }
  w.key("type");
  w.string("info");
  w.end_object();
  return w.take();
}

std::string probe_line(std::string_view device) {
  json::Writer w;
  w.begin_object();
  w.key("device");
  w.string(device);
  w.key("type");
  w.string("info");
  w.end_object();
  return w.take();
}

std::string segment_line(const Segment& segment) {
  json::Writer w;
  w.begin_object();
  w.key("end");
  w.integer(segment.end);
  w.key("start");
  w.integer(segment.start);
  w.key("text");
  w.string(segment.text);
  w.key("type");
  w.string("segment");
  w.key("words");
  w.begin_array();
  // Each word becomes a bare array of start, end and text, without keys, to keep long segments
  // short.
  for (const auto& word : segment.words) {
    w.begin_array();
    w.integer(word.start);
    w.integer(word.end);
    w.string(word.text);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::string progress_line(std::int64_t done_ms) {
  json::Writer w;
  w.begin_object();
  w.key("doneMs");
  w.integer(done_ms);
  w.key("type");
  w.string("progress");
  w.end_object();
  return w.take();
}

std::string done_line(std::optional<std::string_view> language) {
  json::Writer w;
  w.begin_object();
  w.key("language");
  if (language) {
    w.string(*language);
  } else {
    w.null();
  }
  w.key("type");
  w.string("done");
  w.end_object();
  return w.take();
}

std::string error_line(std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("message");
  w.string(message);
  w.key("type");
  w.string(error_event_type);
  w.end_object();
  return w.take();
}

std::string normalised_line(const json::Value& value) {
  json::Writer w;
  write_value(w, value);
  return w.take();
}

void emit_event(std::string_view line) {
  std::string out;
  // The line feed joins the text before the lock is taken, so line and ending go out from one
  // buffer.
  out.reserve(line.size() + 1);
  out.append(line);
  out += '\n';
  std::lock_guard guard(stdout_lock());
  std::size_t done = 0;
  // write may accept only part of the buffer, so the loop goes on from the first unsent byte. The
  // lock is held until the whole line is out.
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    // A signal that interrupts the call before any byte is written is no failure; the same bytes
    // are tried again.
    if (n < 0 && errno == EINTR) continue;
    // _exit ends the process without running destructors or exit handlers, so this also works
    // while other threads are busy.
    if (n <= 0) _exit(3);  // the reader is gone: nothing more can be said
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace montaro::transcribe
