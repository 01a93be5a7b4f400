// A run's worker lines written into the key's request record, and the requests table around it.

#include "app/transcripts/job_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/worker_lines.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::transcripts {
namespace {

// The key shared by the fixture's sink and the default job, so that events land in the record the
// tests put.
const std::string k_key(64, 'c');

TranscriptJob job_with(TranscriptStatus status, std::string key = k_key) {
  TranscriptJob job;
  job.transcript.key = std::move(key);
  job.transcript.status = status;
  job.transcript.version = k_transcript_version;
  job.path = "/media/clip.mov";
  return job;
}

// Joins a sink to the requests table of a test state. The state is declared before the sink, which
// keeps a reference to it, so it is built first and destroyed last.
class JobSink : public ::testing::Test {
 protected:
  // Parses each line as a worker event and hands it on; a line that gives no event is dropped
  // here.
  void feed(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (auto event = read_worker_event(line)) sink_.on_event(*event);
    }
  }
  Transcript record() const { return jobs().copy(k_key).value().transcript; }
  TranscriptJobs& jobs() const { return transcript_tables(*t_.state).jobs; }
  // Counts every event of the state, which works as long as the sink is the only one to emit in a
  // test.
  std::size_t changes() const { return t_.events->events().size(); }

  test::TestState t_;
  JobRecordSink sink_{*t_.state, k_key};
};

TEST_F(JobSink, CopiesTheRunsLinesIntoTheRecordAndAnnouncesEachChange) {
  TranscriptJob job = job_with(TranscriptStatus::working);
  // Leftovers of an earlier run; the info line has to clear the segments, the error and done_ms.
  job.transcript.segments.push_back({0, 1, "from the GPU run", {}});
  job.transcript.error = "earlier";
  job.transcript.done_ms = 900;
  jobs().put(job);
  feed({
      R"({"type":"info","device":"CPU","durationMs":4000})",
      R"({"type":"segment","start":100,"end":900,"text":" Hello","words":[[300,500," Hello"]]})",
      R"({"type":"segment","start":"late","end":900,"text":"bad"})",  // doesn't read: skipped
      R"({"type":"progress","doneMs":1500})",
      R"({"type":"error","message":"kept by the runner"})",
      R"({"type":"done","language":"en"})",
  });
  const Transcript t = record();
  EXPECT_EQ(t.device, "CPU");
  EXPECT_EQ(t.duration_ms, 4000);
  ASSERT_EQ(t.segments.size(), 1u);  // the info line emptied the earlier run's
  // The line says 100, but its first word starts at 300, and the segment's start moves to it.
  EXPECT_EQ(t.segments[0].start, 300);
  EXPECT_EQ(t.segments[0].text, " Hello");
  EXPECT_EQ(t.done_ms, 1500);
  EXPECT_EQ(t.language, "en");
  EXPECT_FALSE(t.error.has_value());
  EXPECT_EQ(t.status, TranscriptStatus::working);  // the job's to set
  // Of six lines, the unreadable segment and the error change nothing and announce nothing.
  EXPECT_EQ(changes(), 4u);                        // info, segment, progress, done
  // The payload is the key as a JSON string, hence the quotes around it.
  EXPECT_EQ(t_.events->events().front(),
            (std::pair<std::string, std::string>{"transcript-changed", "\"" + k_key + "\""}));
}

TEST_F(JobSink, ARecordForgottenMeanwhileIsNotMadeAgainButTheChangesAreStillAnnounced) {
  // No job was put, so the update finds no record; it must not create one, yet both events are
  // announced.
  feed({R"({"type":"info","device":"CPU"})",
        R"({"type":"segment","start":0,"end":5,"text":"x","words":[]})"});
  EXPECT_FALSE(jobs().copy(k_key).has_value());
  EXPECT_EQ(changes(), 2u);
}

TEST(TranscriptJobs, ActiveJobsStayWhenRemovedAndFinishedOnesGo) {
  TranscriptJobs jobs;
  const std::vector<std::pair<std::string, TranscriptStatus>> table = {
      {"a", TranscriptStatus::looking},
      {"b", TranscriptStatus::waiting},
      {"c", TranscriptStatus::working},
      {"d", TranscriptStatus::done},
      {"e", TranscriptStatus::failed}};
  for (const auto& [key, status] : table) jobs.put(job_with(status, key));
  for (const auto& [key, status] : table) {
    // True means that nothing is left under the key, so a key that was never there also gives true
    // below.
    EXPECT_EQ(jobs.remove_unless_active(key), !transcript_active(status)) << key;
  }
  EXPECT_TRUE(jobs.remove_unless_active("never there"));
  EXPECT_TRUE(jobs.copy("c").has_value());
  EXPECT_FALSE(jobs.copy("d").has_value());

  jobs.put(job_with(TranscriptStatus::done, "f"));
  jobs.remove_finished();
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(jobs.copy(key).has_value()) << key;
  EXPECT_FALSE(jobs.copy("f").has_value());
  // For a missing key, update returns false without calling the function.
  EXPECT_FALSE(jobs.update("f", [](TranscriptJob&) { FAIL() << "no job to change"; }));
}

TEST(TranscriptQueue, KeysComeOutInTheOrderTheyWentIn) {
  TranscriptQueue queue;
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.pop_front().has_value());
  // "k1" goes in twice and comes out twice: the queue does not merge equal keys.
  for (const char* key : {"k1", "k2", "k1"}) queue.push_back(key);
  std::vector<std::string> out;
  while (auto key = queue.pop_front()) out.push_back(*key);
  EXPECT_EQ(out, (std::vector<std::string>{"k1", "k2", "k1"}));
}

}  // namespace
}  // namespace montaro::transcripts
