/*
 * Turns opened documents into the sorted list of notes or cards of one place. Both kinds go
 * through one template, which filters by id prefix, parses the body and copies the id in. The
 * place filter runs next and the sort last, so only the kept items are ordered.
 */
#include "app/review/workflow/note_lists.hpp"

#include <algorithm>
#include <tuple>

namespace montaro::review {
namespace {

// Parse must return something that tests false on failure and otherwise dereferences to a T. Items
// come out in the order of docs, which the stable sorts below fall back on for ties.
template <class T, class Parse>
std::vector<T> parse_all(std::span<const server::Doc> docs, std::string_view prefix, Parse parse) {
  std::vector<T> items;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(prefix)) continue;
    auto item = parse(doc.body);
    if (!item) continue;
    // Set after parsing, so the document's id wins over anything the body gave.
    item->id = doc.id;
    items.push_back(std::move(*item));
  }
  return items;
}

template <class T>
void keep_place(std::vector<T>& items, const std::optional<std::string>& project) {
  // Compares two optionals: no project matches only items without one, and an empty string would
  // be a different place from none.
  std::erase_if(items, [&](const T& item) { return item.project != project; });
}

}  // namespace

std::vector<Note> parse_notes(std::span<const server::Doc> docs) {
  return parse_all<Note>(docs, k_note_prefix, parse_note);
}

std::vector<Task> parse_tasks(std::span<const server::Doc> docs) {
  return parse_all<Task>(docs, k_task_prefix, parse_task);
}

std::vector<Note> collect_notes(std::span<const server::Doc> docs,
                                const std::optional<std::string>& project) {
  std::vector<Note> notes = parse_notes(docs);
  keep_place(notes, project);
  std::ranges::stable_sort(notes, [](const Note& a, const Note& b) {
    // The tuples hold references, some to value_or's temporaries, which live only until the end of
    // this statement; keep the comparison in one expression.
    return std::forward_as_tuple(a.name, a.at_ms.value_or(0), a.created_ms) <
           std::forward_as_tuple(b.name, b.at_ms.value_or(0), b.created_ms);
  });
  return notes;
}

std::vector<Task> load_tasks(std::span<const server::Doc> docs,
                             const std::optional<std::string>& project) {
  std::vector<Task> tasks = parse_tasks(docs);
  keep_place(tasks, project);
  // A NaN order compares as neither smaller nor larger, which would break the sort's ordering.
  const auto order_key = [](double order) { return order != order ? 0.0 : order; };
  // A card whose order is NaN sorts among those of order 0, by creation time.
  std::ranges::stable_sort(tasks, [&](const Task& a, const Task& b) {
    return std::make_tuple(order_key(a.order), a.created_ms) <
           std::make_tuple(order_key(b.order), b.created_ms);
  });
  return tasks;
}

}  // namespace montaro::review
