#pragma once
// The facts of a Meetings listing the notification service is told about
// (one per meeting with an id: its title, start and notes phase), and the
// counts it answers with.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/records/meeting.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::desktop::meetings::screen {

enum class MeetingNotificationNotesPhase { pending, generating, completed, failed };

}  // namespace tarvik::desktop::meetings::screen

namespace tarvik::json {

template <>
struct EnumNames<desktop::meetings::screen::MeetingNotificationNotesPhase> {
  static constexpr std::array<std::string_view, 4> names{"pending", "generating", "completed", "failed"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::meetings::screen {

using OptionalText = std::optional<std::string>;

// One meeting of a Meetings listing. `notes_phase` and `notes_updated_at`
// are both given or both left out.
struct MeetingNotificationSyncFact {
  std::string meeting_id;
  std::string title;
  OptionalText start_at;
  OptionalText start_time;
  std::optional<MeetingNotificationNotesPhase> notes_phase;
  OptionalText notes_updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotificationSyncFact&) const = default;
};

struct MeetingNotificationSyncRequest {
  std::vector<MeetingNotificationSyncFact> meetings;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotificationSyncRequest&) const = default;
};

struct MeetingNotificationSyncResponse {
  std::uint64_t accepted_count = 0;
  std::uint64_t suppressed_count = 0;
  std::uint64_t skipped_count = 0;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotificationSyncResponse&) const = default;
};

// The fact of one meeting: its id trimmed, its title as it is, its
// "start_at" when it has one, its trimmed "start_time" when not blank, and
// the notes phase and time of its capture's notes status when there is one.
// None for a meeting whose id is blank.
std::optional<MeetingNotificationSyncFact> meeting_notification_sync_fact(const Meeting& meeting);

// The facts of a listing, in its order, one for each meeting with an id.
MeetingNotificationSyncRequest meeting_notification_sync_request(const std::vector<Meeting>& listing);

// The facts of meetings taken while each meeting is at hand, and made
// later: their texts are copied into one buffer of each batch, as a string
// each would cost an allocation each; the batches of another are taken whole.
class MeetingNotificationSyncSources {
 public:
  void reserve(std::size_t meetings);
  // Nothing for a meeting whose id is blank.
  void add(const Meeting& meeting);
  // The other's facts after these, as if they had been added here.
  void append(MeetingNotificationSyncSources other);
  bool empty() const;
  // The facts, in the order they were added.
  MeetingNotificationSyncRequest request() const;

 private:
  struct Span {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
  };
  struct Source {
    Span meeting_id;
    Span title;
    std::optional<Span> start_at;
    Span start_time;
    std::optional<MeetingNotificationNotesPhase> notes_phase;
    Span notes_updated_at;
  };
  struct Batch {
    std::string texts;
    std::vector<Source> sources;
    Span keep(std::string_view text);
    std::string text(Span span) const { return texts.substr(span.begin, span.size); }
  };
  Batch& last_batch();

  std::vector<Batch> batches_;
};

}  // namespace tarvik::desktop::meetings::screen
