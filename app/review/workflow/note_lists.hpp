#pragma once
// The notes and cards among a workspace's opened documents: a document is a note when its id
// starts with "note:", a card with "task:"; one whose body doesn't read is left out silently.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/review/workflow/note_docs.hpp"
#include "app/server/records.hpp"

namespace montaro::review {

// Every note (card), each with its document's id, in the list's order.
std::vector<Note> parse_notes(std::span<const server::Doc> docs);
std::vector<Task> parse_tasks(std::span<const server::Doc> docs);

// Those of one place (none: only those without a project), sorted stably: notes by name as bytes,
// then moment (none counts as 0), then creation; cards by order, then creation.
std::vector<Note> collect_notes(std::span<const server::Doc> docs,
                                const std::optional<std::string>& project);
std::vector<Task> load_tasks(std::span<const server::Doc> docs,
                             const std::optional<std::string>& project);

}  // namespace montaro::review
