#pragma once
// Who may write and delete the workspace documents that belong to a person or need a permission:
// a review notes log is its writer's alone, a document named for a PC is that PC's alone, and
// notes, cards and review notes need the Notes bit.

#include <optional>
#include <string>

#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

// "review:k", 64 lower-case hexadecimal digits, ":" and a user id: only that user may write or
// delete it. Any other id beginning "review:" is refused; other documents pass.
Check may_change_review_log(const std::string& id, const Caller& caller);

// "share:<d>:…", "holdings:<d>:…", "activity:<d>…", "offload-ask:<d>:…" and "offload-ok:<d>:…"
// speak for the PC <d>: only that PC, or the workspace's owner (who clears a departed PC's
// documents and carries a project's documents to another workspace), may write or delete one, so
// no member puts words in another PC's mouth. An offload answer is also the asking PC's to
// delete once its check is over; a missing answer only ever keeps a copy. Other documents pass,
// and all of them with `device_doc_rule` off.
enum class DocChange { write, remove };
Check may_change_device_doc(const Context& context, const WorkspaceView& workspace,
                            const std::string& id, const Caller& caller, DocChange change);

// For "note:", "task:" and "review:" documents: the caller holds the Notes bit at the scope (a
// document without one counts as the whole workspace's). Other documents pass.
Check may_change_notes(Context& context, const WorkspaceView& workspace, const std::string& id,
                       const std::optional<std::string>& scope, const Caller& caller);

}  // namespace montaro::service::detail
