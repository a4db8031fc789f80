#pragma once
// The published copy of finished meeting notes: a versioned record that
// carries the meeting's identity, its dates, the notes' content, a revision
// taken from the notes' generation time and a SHA-256 checksum of the content
// in canonical JSON; and the record that announces a deletion. Both are
// written as compact JSON request bodies and never read back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/notes.h"
#include "json/json.h"

namespace tarvik::desktop::meetings {

// The notes engine's verdict on a capture's transcript.
enum class MeetingTranscriptSignal { empty, sparse, useful };

inline constexpr std::size_t max_publication_bytes = 98'304;
inline constexpr std::size_t max_identity_characters = 512;

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::MeetingTranscriptSignal> {
  static constexpr std::array<std::string_view, 3> names{"empty", "sparse", "useful"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings {

// The content of the notes without their capture id, meeting id, path, model
// and generation time. Every list is written, an empty one as [].
struct MeetingNotesContentV1 : MeetingNotesFields {
  static MeetingNotesContentV1 from_notes(const MeetingCaptureNotes& notes);
  // Whether any of the sixteen lists holds anything (blank texts count).
  bool has_visible_detail() const;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotesContentV1&) const = default;
};

struct MeetingNotesPublicationV1 {
  std::uint8_t version = 1;
  std::string meeting_id;
  std::uint64_t source_revision = 0;  // generation time in Unix milliseconds
  std::string content_sha256;
  std::string title;
  std::string meeting_date;  // "%Y-%m-%d"
  std::string started_at;    // canonical UTC RFC 3339
  std::optional<std::string> ended_at;
  std::string generated_at;
  MeetingTranscriptSignal transcript_signal = MeetingTranscriptSignal::useful;
  MeetingNotesContentV1 notes;

  // A publication that has passed validate(), or the first reason why not.
  static Result<MeetingNotesPublicationV1> from_completed_notes(std::string meeting_id, std::string title,
                                                                std::string meeting_date, std::string started_at,
                                                                std::optional<std::string> ended_at,
                                                                const MeetingCaptureNotes& notes,
                                                                MeetingTranscriptSignal signal);

  // SHA-256 in lower-case hex of {"notes","transcript_signal","version"}
  // written as compact JSON with every object's keys in byte order.
  Result<std::string> expected_content_sha256() const;
  Status validate() const;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotesPublicationV1&) const = default;
};

struct MeetingNotesDeleteV1 {
  std::uint8_t version = 1;
  std::string meeting_id;
  std::uint64_t source_revision = 0;

  Status validate() const;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotesDeleteV1&) const = default;
};

// The text that the content checksum is taken over.
Result<std::string> canonical_content_text(const MeetingNotesPublicationV1& publication);

// The trimmed text read as "%Y-%m-%d" and written back with four-digit year
// and two-digit month and day; else "{field} must use YYYY-MM-DD".
Result<std::string> canonical_date(std::string_view text, std::string_view field);
// The trimmed text read as RFC 3339 with any offset and written in UTC with
// "+00:00"; else "{field} must be RFC3339".
Result<std::string> canonical_rfc3339(std::string_view text, std::string_view field);

// Version 1, a meeting id that is not blank and has at most 512 characters,
// a revision that is positive as a signed 64-bit value.
Status validate_version_and_identity(std::uint8_t version, std::string_view meeting_id, std::uint64_t source_revision);

}  // namespace tarvik::desktop::meetings
