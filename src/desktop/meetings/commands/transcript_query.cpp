/*
 * Assembles the transcript shown for a meeting from the files of its capture. The pipeline's
 * status gives the output paths; the segments are then read, labelled from the speaker transcript,
 * given speakers from the stored attribution and cut down to the visible ones. No status, no
 * output or no transcript file yields an empty optional, while a failed read is an error.
 */
#include "desktop/meetings/commands/transcript_query.h"

#include <algorithm>
#include <filesystem>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/diarization/speaker_labels.h"
#include "desktop/meetings/diarization/store.h"
#include "desktop/meetings/store/speaker_transcript.h"
#include "desktop/meetings/notes/transcript_quality.h"

namespace tarvik::desktop::meeting_transcript {

namespace fs = std::filesystem;
using meetings::MeetingCaptureTranscript;
using meetings::MeetingCaptureTranscriptSegment;

namespace {

// The speaker transcript's own warning wins over the general one. With three segments, none
// labelled and no own warning, the result is the general text; one labelled segment is enough to
// suppress it. Without segments only the own warning can appear.
std::optional<std::string> speaker_label_warning(const std::vector<MeetingCaptureTranscriptSegment>& segments,
                                                 const std::optional<meetings::store::MeetingCaptureSpeakerTranscript>& speakers) {
  std::optional<std::string> own = speakers ? speakers->warning : std::nullopt;
  const bool labeled = std::any_of(segments.begin(), segments.end(),
                                   [](const MeetingCaptureTranscriptSegment& s) { return s.speaker_label.has_value(); });
  if (!segments.empty() && !labeled) return own ? own : std::string(speaker_labels_unavailable_warning);
  return own;
}

}  // namespace

Result<std::optional<MeetingCaptureTranscript>> meeting_capture_transcript_for_meeting(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id) {
  const auto status = TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id));
  if (!status || !status->output) return std::optional<MeetingCaptureTranscript>();
  const meetings::MeetingCaptureOutput& output = *status->output;
  std::error_code ignored;
  // The error_code form doesn't throw, so a path that can't be examined counts as no transcript,
  // as a missing file does. Without this test the read below would fail on a missing file.
  if (!fs::is_regular_file(output.transcript_path, ignored)) return std::optional<MeetingCaptureTranscript>();

  auto segments = TRY(meetings::capture::read_transcript_segments(output.transcript_path));
  const auto speakers = TRY(meetings::store::read_meeting_capture_speaker_transcript(output));
  segments = meetings::diarization::transcript_segments_with_speaker_labels(std::move(segments), speakers);
  const auto attribution = TRY(meetings::diarization::read_speaker_attribution(output));
  segments = meetings::diarization::segments_with_speakers(std::move(segments), attribution);

  MeetingCaptureTranscript transcript;
  transcript.capture_id = status->capture_id;
  transcript.meeting_id = status->meeting_id;
  transcript.transcript_path = output.transcript_path;
  transcript.segments = meetings::notes::meeting_transcript_visible_segments(std::move(segments));
  // Without a speaker transcript the attribution is applied to an empty list of turns.
  transcript.speaker_turns =
      meetings::diarization::speaker_turns_with_attribution(speakers ? speakers->turns : std::vector<meetings::MeetingCaptureSpeakerTranscriptTurn>{}, attribution);
  // Needs the segments already filtered: a label on a segment that was left out doesn't count, so
  // the warning matches what is returned.
  transcript.speaker_label_warning = speaker_label_warning(transcript.segments, speakers);
  return std::optional(std::move(transcript));
}

}  // namespace tarvik::desktop::meeting_transcript
