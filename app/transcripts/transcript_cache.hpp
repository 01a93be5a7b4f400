#pragma once
// The cache of finished transcripts: "transcripts" in the data folder, one "<key>.json" per clip,
// replaced whole through a "<key>.tmp" beside it so a reader sees the old record or the new.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/transcripts/transcript_record.hpp"

namespace montaro::transcripts {

// A media cache key of either form: 64 hexadecimal digits (either case) or "p" and 32 lower-case
// ones, each maybe followed by "t" and a sound-track number of up to four digits. Only such a key
// ever names a file, so no text from a document or the page becomes a path.
bool transcript_key_ok(std::string_view key);

std::filesystem::path transcript_cache_folder(const std::filesystem::path& data_folder);
// The record's file, or none for a key that is not a media cache key.
std::optional<std::filesystem::path> transcript_cache_file(const std::filesystem::path& data_folder,
                                                           std::string_view key);

// The kept record of the key: none when missing, unreadable, cut short, not version 2 "done",
// or holding another key's record. A rejected file stays until the next write or a clear.
std::optional<Transcript> read_cached_transcript(const std::filesystem::path& data_folder,
                                                 std::string_view key);
// Keeps a finished record under its own key. Reports nothing: on any failure the previous file
// of the key, if any, stays as it was.
void write_cached_transcript(const std::filesystem::path& data_folder,
                             const Transcript& transcript);

}  // namespace montaro::transcripts
