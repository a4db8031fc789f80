// A second process that records a meeting, for the tests of recordings across
// processes:
//
//   meeting_recording_process WORKSPACE MEETING_ID
//
// starts a capture under the workspace and prints "recording" (or "refused
// {error}" and exits 1), then "frames {n}" with the microphone's frame count
// every 50 ms until its standard input ends; then it ends the capture, prints
// "ended" and exits 0.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/pipeline.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Waits up to 50 ms for input; true once it has ended.
bool input_ended() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 50) <= 0) return false;
  char byte;
  return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvik::desktop::meetings::capture;
  if (argc != 3) return 2;
  const std::string meeting_id = argv[2];
  Pipeline pipeline;
  const auto started = start_capture_in_workspace(pipeline, meeting_id, argv[1]);
  if (!started) {
    say("refused " + started.error().message);
    return 1;
  }
  say("recording");
  while (!input_ended()) {
    const auto status = meeting_capture_status_for_meeting(pipeline, meeting_id);
    if (status && *status) say("frames " + std::to_string((*status)->microphone.frame_count));
  }
  if (!end_meeting_capture_for_meeting(pipeline, meeting_id)) return 1;
  say("ended");
  return 0;
}
