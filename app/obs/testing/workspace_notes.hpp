#pragma once
// What the tests of notes made on this PC's behalf read back: the workspace's notes as the service
// holds them, and this PC's activity lines of one kind.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/review/workflow/note_docs.hpp"

namespace montaro::obs::testing {

struct StoredNote {
  review::Note note;  // its `id` is the document's
  std::optional<std::string> scope;
};

// Every note document of the workspace, read fresh from the service.
inline std::vector<StoredNote> workspace_notes(const server::ApiClient& client,
                                               server::WorkspaceId workspace) {
  auto docs = documents::fresh_workspace_docs(client, workspace);
  EXPECT_TRUE(docs) << docs.error().full_text();
  std::vector<StoredNote> found;
  for (const server::Doc& doc : docs.value_or(std::vector<server::Doc>())) {
    if (!doc.id.starts_with(review::k_note_prefix)) continue;
    auto note = review::parse_note(doc.body);
    EXPECT_TRUE(note) << doc.body;
    if (!note) continue;
    note->id = doc.id;
    found.push_back({*note, doc.scope});
  }
  return found;
}

// The texts of the activity lines of `kind`, oldest first.
inline std::vector<std::string> activity_texts(core::AppState& state, std::string_view kind) {
  auto connection = state.lock_database();
  auto rows = core::recent_activity(*connection, std::nullopt, 100).value();
  std::vector<std::string> texts;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->kind == kind) texts.push_back(it->text);
  }
  return texts;
}

}  // namespace montaro::obs::testing
