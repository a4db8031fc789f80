#pragma once
// The mend for a capture whose recorder went away without writing its
// "capture_stopped" line (the program crashed or was killed while
// recording): the chunks it was cutting are listed from their partial files
// (chunk_writer.h) and the capture is closed at its last chunk, once, so it
// goes on to transcription and notes like any ended capture. A crash then
// loses at most the recorder's last read.
//
// A recording process holds an exclusive FileLock on the capture's manifest
// from before "capture_started" until after "capture_stopped"; the lock
// dies with the process. Only a manifest whose lock can be taken is closed.

#include <string_view>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {

// The `reason` of a stop line written by the mend.
inline constexpr std::string_view recording_interrupted_reason = "recording_interrupted";

// True when it appended the missing stop line. False, writing nothing, when
// the manifest is no regular file (it is never created), when its lock is
// held (a live recording, in this process or another), or when the manifest,
// read again under the lock, has no "capture_started" line or already has a
// "capture_stopped" line. Each "<n>.wav.partial" of either source whose
// chunk is not listed (else a "<n>.wav.tmp" that was never published, its
// header skipped) becomes chunk n (its samples cut to whole frames,
// "ended_at" its last write, "started_at" its length before that, though not
// before the source's previous chunk or the start) and goes, as does one
// whose chunk is listed. The stop time is the latest `ended_at` of the
// listed chunks, else the start's `started_at`; the ids are the start's.
// A file that holds no whole sample only goes. A chunk that cannot be
// written on a full disk fails the close, which the next reconcile tries
// again; one that fails otherwise is kept with a warning and the capture
// closes without it. Errors: the lock's, "failed to read capture manifest
// {}: {}", a partial file's read and the chunk and manifest writers'.
Result<bool> close_interrupted_capture(const meetings::MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meetings::capture
