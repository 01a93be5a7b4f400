/*
 * Runs the speech model commands against a whole core and checks what they leave behind: the
 * download record, the "transcripts" setting and the change event. Each test first puts the state
 * in place, as a file on disk or a record set by hand, so no real download is needed. The
 * command's own answer is "null" throughout, so the outcome shows only in that state.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/transcripts/model_state.hpp"
#include "tests/support/command_core.hpp"

namespace montaro {
namespace {

using Core = test::CommandCore;

TEST(TranscriptModelCommands, AModelInPlaceSwitchesTranscriptsOnWithoutADownload) {
  Core core(std::nullopt);
  // A host nobody serves: any request would fail the test below with a "failed" record.
  transcripts::ModelHost nowhere = transcripts::model_host();
  nowhere.speech.url = nowhere.vad.url = "https://127.0.0.1:1/none.bin";
  transcripts::set_model_host_for_tests(nowhere);
  auto model = transcripts::speech_model_path(core.t.state->data_folder());
  std::filesystem::create_directories(model.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command looks for it.
  std::ofstream(model) << "a model";

  EXPECT_EQ(core.call("transcript_download_model").json, "null");

  EXPECT_EQ(core.setting("transcripts"), "on");
  EXPECT_EQ(transcripts::model_download(*core.t.state), std::nullopt);
  EXPECT_EQ(core.count("transcripts-changed"), 1);
  // The host was replaced outside this core, so it is put back for the tests that follow.
  transcripts::reset_model_host_for_tests();
}

TEST(TranscriptModelCommands, ASecondRequestWhileOneRunsStartsNothing) {
  Core core(std::nullopt);
  transcripts::ModelDownload running;
  running.status = "checking";
  transcripts::set_model_download(*core.t.state, running);

  EXPECT_EQ(core.call("transcript_download_model").json, "null");

  // The record is unchanged as a whole, and the setting below was never written.
  EXPECT_EQ(transcripts::model_download(*core.t.state), running);
  EXPECT_EQ(core.setting("transcripts"), std::nullopt);
}

TEST(TranscriptModelCommands, RemovingTheModelEmptiesAFailedRecord) {
  Core core(std::nullopt);
  transcripts::ModelDownload failed;
  failed.status = "failed";
  failed.error = "Stopped.";
  transcripts::set_model_download(*core.t.state, failed);

  EXPECT_EQ(core.call("transcript_remove_model").json, "null");

  EXPECT_EQ(transcripts::model_download(*core.t.state), std::nullopt);
  EXPECT_EQ(core.setting("transcripts"), "off");
}

}  // namespace
}  // namespace montaro
