#pragma once
// Transcripts shared with a clip's workspace: the sealed document "transcript:k" and the blind
// name of the media key, whose body is "z1:" and the Base64 of a zstd frame of the record. A
// clip is transcribed once per workspace: other PCs take the document instead of a run.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/share_doc_body.hpp"
#include "app/transcripts/transcript_record.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

// decode_transcript_doc is declared with the body's format in share_doc_body.hpp.

struct SharedLook {
  enum class Kind {
    found,
    not_found,  // also when a request failed
    gone,       // the service doesn't offer the workspace's document at all
  };
  Kind kind = Kind::not_found;
  std::optional<Transcript> transcript;  // with found
};

boost::asio::awaitable<SharedLook> look_for_shared_transcript(core::App& app, std::string key,
                                                              TranscriptShare share);
// Takes another PC's transcript into the cache, the key's job and the page; true when taken.
boost::asio::awaitable<bool> adopt_shared_transcript(core::App& app, std::string key,
                                                     TranscriptShare share);
// Stores this PC's finished transcript of `key` in the share's workspace and records it in
// `sharedIn`. With `again` false a transcript already there is not replaced.
boost::asio::awaitable<void> publish_transcript(core::App& app, std::string key,
                                                TranscriptShare share, bool again);
// Starts a detached publish (again false) that takes the key off `transcripts_publishing` when
// it ends, whatever happened; the caller put the key there.
void start_publish_transcript_task(core::App& app, std::string key, TranscriptShare share);
// Starts the one task that moves documents under the older, unblinded id to the blinded one.
void start_transcript_docs_task(core::App& app);

}  // namespace montaro::transcripts
