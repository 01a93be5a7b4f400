// The log's text alone, apart from the keys and the state, so the reader builds on its own.

#include "app/review/review_log.hpp"

namespace montaro::review {

void write_log(const Log& log, std::string& out) {
  json::Writer writer;
  json::write(writer, log);
  out += writer.take();
}

json::ReadResult<Log> parse_log(std::string_view body) { return json::read_text<Log>(body); }

}  // namespace montaro::review
