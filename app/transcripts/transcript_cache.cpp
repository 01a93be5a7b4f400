/*
 * Keeps each finished transcript as a JSON file named by its media key. Reading and writing both
 * get their path from transcript_cache_file, which checks the key before it builds anything. A
 * read answers none whenever the file, its text or the record in it doesn't fit, and a write that
 * fails only logs. Nothing is remembered between calls, so the files are the whole state.
 */
#include "app/transcripts/transcript_cache.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/log.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_cache_log = "montaro::transcripts::cache";
// Far above any transcript; a larger file is not one of ours and is not read into memory.
constexpr std::uintmax_t k_max_cache_file = 256ull << 20;

// True for empty text, so callers check the length first.
bool all_of_chars(std::string_view text, bool (*ok)(char)) {
  return std::all_of(text.begin(), text.end(), ok);
}
bool is_hex_either(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// The length of the key's base form at its start, or 0 when it has none.
std::size_t base_key_length(std::string_view key) {
  // No key fits both forms, since "p" is not a hexadecimal digit. "p", 32 digits and "t2" make 35
  // characters and give 33, leaving "t2" for the caller to judge.
  if (key.size() >= 64 && all_of_chars(key.substr(0, 64), is_hex_either)) return 64;
  if (key.size() >= 33 && key[0] == 'p' && all_of_chars(key.substr(1, 32), is_hex_lower)) {
    return 33;
  }
  return 0;
}

std::optional<std::string> read_small_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file also ends here, through the error code and without a log line.
  if (ec || size > k_max_cache_file) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being read as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is checked again because the file may have grown since it was asked for.
  if (in.bad() || bytes.size() > k_max_cache_file) return std::nullopt;
  return bytes;
}

}  // namespace

bool transcript_key_ok(std::string_view key) {
  const std::size_t base = base_key_length(key);
  if (base == 0) return false;
  const std::string_view track = key.substr(base);
  if (track.empty()) return true;
  // With the "t" counted, two to five characters mean one to four digits: "t2" and "t1234" pass,
  // while "t" and "t12345" don't.
  return track.size() >= 2 && track.size() <= 5 && track[0] == 't' &&
         all_of_chars(track.substr(1), is_decimal);
}

fs::path transcript_cache_folder(const fs::path& data_folder) {
  return data_folder / "transcripts";
}

std::optional<fs::path> transcript_cache_file(const fs::path& data_folder, std::string_view key) {
  if (!transcript_key_ok(key)) return std::nullopt;
  return transcript_cache_folder(data_folder) / (std::string(key) + ".json");
}

std::optional<Transcript> read_cached_transcript(const fs::path& data_folder,
                                                 std::string_view key) {
  const auto file = transcript_cache_file(data_folder, key);
  if (!file) return std::nullopt;
  const auto bytes = read_small_file(*file);
  if (!bytes) return std::nullopt;
  auto record = transcript_from_json(*bytes);
  if (!record) {
    base::log_debug(k_cache_log, "unreadable cache file " + file->filename().string() + ": " +
                                     record.error().text());
    return std::nullopt;
  }
  // Text that parses can still be the wrong record. The key must match exactly, so a file renamed
  // to another key's name is not taken for that key's transcript.
  if (record->version != k_transcript_version || record->status != TranscriptStatus::done ||
      record->key != key) {
    return std::nullopt;
  }
  return std::move(*record);
}

// The status is not checked here: a record that isn't done would be written, then read back as
// missing.
void write_cached_transcript(const fs::path& data_folder, const Transcript& transcript) {
  const auto file = transcript_cache_file(data_folder, transcript.key);
  if (!file) {
    base::log_warn(k_cache_log, "not kept: the record's key is not a media cache key");
    return;
  }
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);  // a failure shows in the write below
  const std::string text = transcript_to_json(transcript);
  fs::path temp = *file;
  // A valid key holds no dot, so only ".json" is replaced and each key has its own temporary name.
  temp.replace_extension(".tmp");
  // A view into the text above, which has to live until the write returns.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = base::write_file_atomically(*file, temp, bytes); !written) {
    base::log_warn(k_cache_log,
                   "not kept " + file->filename().string() + ": " +
                       std::error_code(written.error().err, std::generic_category()).message());
  }
}

}  // namespace montaro::transcripts
