/*
 * Writes offload asks as JSON and decides whether a received one may be answered. ask_from_json
 * checks only the format and size; answerable_ask wraps it with the id, nonce, time and path
 * checks. The order decides which error is reported when several things are wrong: id kind, body,
 * nonce, age, date ahead.
 */
#include "app/storage/offload_ask_doc.hpp"

#include <limits>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_error.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "base/try.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::storage {
namespace {

base::Error ask_refused(std::string message, StorageDocError code) {
  return base::Error(std::move(message), code);
}

}  // namespace

std::string write_ask(const Ask& ask) { return json::to_json(ask); }

base::Result<Ask> ask_from_json(std::string_view body) {
  MONTARO_TRY_VOID(check_doc_bounds(body));
  auto read = json::read_text<Ask>(body);
  if (!read) {
    return base::fail(std::move(ask_refused("unreadable offload ask", StorageDocError::unreadable)
                                    .caused_by(read.error().text())));
  }
  if (read->items.size() > k_max_ask_items) {
    return base::fail(ask_refused("offload ask too large", StorageDocError::too_large));
  }
  return std::move(*read);
}

base::Result<Ask> answerable_ask(std::string_view doc_id, std::string_view body,
                                 std::int64_t now_seconds) {
  const auto id = parse_ask_doc_id(doc_id);
  if (!id) return base::fail(ask_refused("not an offload ask", StorageDocError::other_kind));
  MONTARO_TRY(Ask ask, ask_from_json(body));
  // Both nonces come from the document, so this shows only that id and body belong together.
  if (ask.nonce != id->nonce) {
    return base::fail(ask_refused("offload ask with another nonce", StorageDocError::wrong_nonce));
  }
  // Compared without subtracting, so no time of the body can overflow.
  const std::int64_t now = now_seconds > 0 ? now_seconds : 0;
  // With now at 1000, an ask at 700 passes and one at 699 is too old.
  if (ask.at < now - k_max_ask_age_seconds) {
    return base::fail(ask_refused("offload ask too old", StorageDocError::too_old));
  }
  // If the sum would overflow, the test is skipped without loss: no 64-bit time can then lie more
  // than 300 seconds ahead.
  if (now <= std::numeric_limits<std::int64_t>::max() - k_max_ask_ahead_seconds &&
      ask.at > now + k_max_ask_ahead_seconds) {
    return base::fail(ask_refused("offload ask dated ahead", StorageDocError::ahead_of_now));
  }
  std::erase_if(ask.items,
                [](const AskItem& item) { return !engine::blobs::safe_relative_path(item.path); });
  return ask;
}

}  // namespace montaro::storage
