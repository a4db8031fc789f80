#pragma once
// The records of speaker diarization: the mode setting, the mixed input
// track, what the engine reports, the diarization artifact
// "speaker_diarization.json" and the speaker attribution artifact
// "speaker_attribution.json". The speaker transcript itself is
// meetings::store::MeetingCaptureSpeakerTranscript.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "desktop/meetings/records/transcript.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::diarization {

// TARVIK_MEETING_DIARIZATION_MODE.
enum class MeetingDiarizationMode { disabled, auto_select, cpu, core_ml };

// "disabled", "auto", "cpu" or "coreml": the mode as statuses show it.
std::string_view mode_status_text(MeetingDiarizationMode mode);

inline constexpr std::uint32_t diarization_sample_rate = 16000;

// The capture's audio mixed into one mono track.
struct MeetingDiarizationInput {
  std::vector<float> samples;         // at 16 kHz, each in [-1, 1]
  std::vector<std::string> warnings;  // one per chunk left out, in the order met
  double duration_seconds = 0.0;
  Timestamp origin_started_at;        // the instant of sample 0
  std::uint32_t sample_rate = diarization_sample_rate;
};

// One speech turn as the engine reports it, in seconds of the input track.
struct RawDiarizationSegment {
  std::string speaker;  // the engine's own identifier, compared byte for byte
  double start_seconds = 0.0;
  double end_seconds = 0.0;
};

struct MeetingCaptureDiarizationSegment {
  std::string raw_speaker;
  std::string speaker_label;  // "Person A", "Person B", ...
  double start_seconds = 0.0;
  double end_seconds = 0.0;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureDiarizationSegment&) const = default;
};

// "speaker_diarization.json": written, never read back.
struct MeetingCaptureDiarizationArtifact {
  std::string capture_id;
  std::string meeting_id;
  std::string provider;
  std::string mode;
  std::string generated_at;
  std::uint32_t sample_rate = 0;
  double duration_seconds = 0.0;
  std::string origin_started_at;
  std::vector<std::string> warnings;                       // left out when empty
  std::vector<MeetingCaptureDiarizationSegment> segments;  // always written

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureDiarizationArtifact&) const = default;
};

struct MeetingSpeakerAttributionEvidence {
  std::string signal;
  std::optional<std::string> detail;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingSpeakerAttributionEvidence&) const = default;
};

struct MeetingSpeakerAttributionAssignment {
  std::string speaker_label;
  std::optional<std::string> display_name;
  std::optional<meetings::MeetingSpeakerAttributionConfidence> confidence;
  std::vector<MeetingSpeakerAttributionEvidence> evidence;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingSpeakerAttributionAssignment&) const = default;
};

// "speaker_attribution.json": read when present, written by nothing here.
struct MeetingSpeakerAttributionArtifact {
  std::string capture_id;
  std::string meeting_id;
  std::string generated_at;
  std::vector<MeetingSpeakerAttributionAssignment> assignments;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingSpeakerAttributionArtifact&) const = default;
};

}  // namespace tarvik::desktop::meetings::diarization
