#pragma once
// What a `pw-record` child writes on its standard output besides samples.
// PipeWire 0.3's recorder prints a stream failure there as a line of text
// ("stream node 30 error: no node available") before it exits with status
// 1; 1.x prints it on standard error only. The line comes in one write (its
// standard output is flushed once, at exit) before any sample, so the first
// read of the pipe holds all of it, and only the first read is judged.

#include <string_view>

namespace tarvik::desktop::meetings::capture {

// Whether the first read of a recorder's output is such a message rather
// than samples: every byte printable ASCII, a tab or a line end, the last a
// '\n'. Silence is zero bytes and audio is not text, so a run of samples
// never passes, least of all a whole block of them.
bool is_recorder_message(std::string_view first_read);

// The same check for the readers: a message is logged with the source's
// label (and is then dropped by the caller); returns whether it was one.
bool skip_recorder_message(std::string_view first_read, std::string_view label);

}  // namespace tarvik::desktop::meetings::capture
