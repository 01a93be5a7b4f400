// Placeholder until sharing lands: nothing is ever found, taken or published.
#include "app/transcripts/transcript_sharing.hpp"

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"

namespace montaro::transcripts {

// Answers none for whatever body it is given.
std::optional<Transcript> decode_transcript_doc(std::string_view, std::string_view) {
  return std::nullopt;
}

boost::asio::awaitable<SharedLook> look_for_shared_transcript(core::App&, std::string,
                                                              TranscriptShare) {
  // A default look is not_found with no transcript, which a caller can't tell from a failed
  // request.
  co_return SharedLook{};
}

boost::asio::awaitable<bool> adopt_shared_transcript(core::App&, std::string, TranscriptShare) {
  co_return false;
}

boost::asio::awaitable<void> publish_transcript(core::App&, std::string, TranscriptShare, bool) {
  co_return;
}

void start_publish_transcript_task(core::App& app, std::string key, TranscriptShare) {
  // No publish runs here, so the key comes off at once; left in, it would stay marked as
  // publishing.
  if (auto state = app.state()) transcript_tables(*state).transcripts_publishing.remove_all(key);
}

void start_transcript_docs_task(core::App&) {}

}  // namespace montaro::transcripts
