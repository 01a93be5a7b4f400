/*
 * Writes offload answers as JSON and reads them back at two levels of strictness. answer_from_json
 * judges the body alone: bounds first, then the parse, then the number of pairs. answer_to_check
 * adds the id and nonce checks in front, so a foreign document is refused before its body is
 * parsed, and filters paths at the end.
 */
#include "app/storage/offload_answer_doc.hpp"

#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_error.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "base/try.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::storage {
namespace {

base::Error answer_refused(std::string message, StorageDocError code) {
  return base::Error(std::move(message), code);
}

}  // namespace

std::string write_answer(const Answer& answer) { return json::to_json(answer); }

base::Result<Answer> answer_from_json(std::string_view body) {
  MONTARO_TRY_VOID(check_doc_bounds(body));
  auto read = json::read_text<Answer>(body);
  if (!read) {
    return base::fail(
        std::move(answer_refused("unreadable offload answer", StorageDocError::unreadable)
                      .caused_by(read.error().text())));
  }
  if (read->confirmed.size() > k_max_ask_items) {
    return base::fail(answer_refused("offload answer too large", StorageDocError::too_large));
  }
  return std::move(*read);
}

base::Result<Answer> answer_to_check(std::string_view doc_id, std::string_view body,
                                     std::string_view nonce) {
  const auto id = parse_answer_doc_id(doc_id);
  if (!id) return base::fail(answer_refused("not an offload answer", StorageDocError::other_kind));
  if (id->nonce != nonce) {
    return base::fail(answer_refused("answer to another check", StorageDocError::wrong_nonce));
  }
  MONTARO_TRY(Answer answer, answer_from_json(body));
  // A matching id is not enough, since the body is separate text and can carry another nonce.
  if (answer.nonce != nonce) {
    return base::fail(
        answer_refused("offload answer with another nonce", StorageDocError::wrong_nonce));
  }
  // One bad path costs only its own pair; the answer stays valid, possibly with nothing confirmed.
  std::erase_if(answer.confirmed, [](const AskedFile& file) {
    return !engine::blobs::safe_relative_path(file.path);
  });
  return answer;
}

}  // namespace montaro::storage
