// Looking for and taking another PC's transcript of a clip in the clip's workspace.

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/transcripts/share_calls.hpp"
#include "app/transcripts/share_legacy_id.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_doc_key.hpp"
#include "app/transcripts/transcript_sharing.hpp"

namespace montaro::transcripts {

namespace asio = boost::asio;

namespace {

// A document that did not decode gives the default answer, which callers see as not found.
SharedLook look_answer(std::optional<Transcript> transcript) {
  if (!transcript) return SharedLook{};
  return SharedLook{SharedLook::Kind::found, std::move(transcript)};
}

}  // namespace

// Asks for the blinded document first and turns to the older id only when the service says that
// one is absent. A failed call gives the same answer as a missing document, so callers can't tell
// the two apart. `key` and `share` are taken by value because the coroutine outlives the call that
// made it.
asio::awaitable<SharedLook> look_for_shared_transcript(core::App& app, std::string key,
                                                       TranscriptShare share) {
  auto state = app.state();
  if (!state) co_return SharedLook{};
  const server::ApiClient client = server::session_client(*state);
  const auto id = transcript_doc_key(state->services().keys, share.workspace, key);
  if (!id) co_return SharedLook{};

  SharedDocAnswer blinded = co_await get_shared_doc(app, client, share.workspace, *id);
  switch (blinded.kind) {
    case SharedDocAnswer::Kind::document:
      // A blinded document that does not decode ends the search here; the older id is not tried
      // after it.
      co_return look_answer(decode_transcript_doc(blinded.body, key));
    case SharedDocAnswer::Kind::failed:
      co_return SharedLook{};
    case SharedDocAnswer::Kind::gone:
      co_return SharedLook{SharedLook::Kind::gone, std::nullopt};
    case SharedDocAnswer::Kind::absent:
      break;
  }

  // An older PC may have shared it under the unblinded id. The list says whether it did, unless
  // the service is too old to list, when the document is asked for directly.
  auto listed = co_await list_shared_transcripts(app, client, share.workspace);
  // Only a missing list endpoint falls through to the direct request. With any other error the
  // look gives up.
  if (!listed) {
    if (!lacks_endpoint(listed.error())) co_return SharedLook{};
  } else {
    bool there = false;
    for (const server::HeavyDoc& head : *listed) there = there || legacy_id_names(head.id, key);
    if (!there) co_return SharedLook{};
  }
  co_return look_answer(co_await fetch_transcript_doc(app, client, share.workspace,
                                                      legacy_transcript_doc_id(key), key));
}

// Stores the found transcript in the cache first, then in the job, and sends the event last, so
// whoever reacts to it finds both up to date.
asio::awaitable<bool> adopt_shared_transcript(core::App& app, std::string key,
                                              TranscriptShare share) {
  auto state = app.state();
  if (!state) co_return false;
  SharedLook look = co_await look_for_shared_transcript(app, key, share);
  if (look.kind != SharedLook::Kind::found || !look.transcript) co_return false;
  Transcript record = std::move(*look.transcript);
  // The list starts afresh with the one workspace the transcript was found in.
  record.shared_in = {share.workspace.value};
  write_cached_transcript(state->data_folder(), record);
  // Only the transcript is replaced; the job keeps its other fields, such as its path.
  transcript_tables(*state).jobs.update(key,
                                        [&record](TranscriptJob& job) { job.transcript = record; });
  emit_transcript_changed(state->events(), key);
  co_return true;
}

}  // namespace montaro::transcripts
