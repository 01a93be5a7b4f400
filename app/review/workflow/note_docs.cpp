/*
 * Turns notes and cards into JSON text and back through their json_record descriptions; the
 * parsers return a result that callers test before use.
 */
#include "app/review/workflow/note_docs.hpp"

namespace montaro::review {

namespace {

// Each record gets a fresh writer whose text is then appended, so what `out` already held stays.
template <class T>
void append_record(const T& value, std::string& out) {
  json::Writer writer;
  json::write(writer, value);
  out += writer.take();
}

}  // namespace

void write_note(const Note& note, std::string& out) { append_record(note, out); }

void write_task(const Task& task, std::string& out) { append_record(task, out); }

std::string note_to_json(const Note& note) { return json::to_json(note); }

json::ReadResult<Note> parse_note(std::string_view body) { return json::read_text<Note>(body); }

json::ReadResult<Task> parse_task(std::string_view body) { return json::read_text<Task>(body); }

}  // namespace montaro::review
