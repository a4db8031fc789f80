/*
 * Builds, checks and serializes the published form of completed meeting notes, and checks and
 * serializes the matching deletion record. from_completed_notes() brings dates to one spelling,
 * derives the revision from the generation time, copies the notes' content, computes the checksum
 * last and then puts the result through validate(). validate() recomputes the revision and the
 * checksum instead of trusting the stored fields, so a record edited after it was built fails
 * unless both still agree. Failures travel as error values through TRY, and the first one ends the
 * work.
 */
#include "desktop/meetings/records/publication.h"

#include <fmt/format.h>

#include <algorithm>
#include <concepts>

#include "base/crypto.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/records/calendar_date.h"

namespace tarvik::desktop::meetings {

namespace {

// Unicode scalar values of UTF-8 text: the bytes that are not continuations.
std::size_t character_count(std::string_view text) {
  // Continuation bytes have the top bits 10, so masking with 0xC0 gives 0x80 for them. "é" is the
  // bytes C3 A9: C3 counts, A9 does not, and the result is 1.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Trimming serves the blank test only. The length is taken over the text as given, so surrounding
// whitespace uses up part of the 512 characters.
bool is_identity_text(std::string_view text) {
  return !trim_whitespace(text).empty() && character_count(text) <= max_identity_characters;
}

Result<std::int64_t> unix_milliseconds_of(std::string_view generated_at) {
  const std::optional<Timestamp> instant = parse_rfc3339(trim_whitespace(generated_at));
  if (!instant) return make_error("generated_at must be RFC3339");
  // Whole seconds and the fraction are added after scaling, and digits finer than a millisecond
  // are dropped: 1.2509 seconds after the epoch gives 1 * 1000 + 250 = 1250.
  const std::int64_t milliseconds = unix_seconds(*instant) * 1000 +
                                    std::chrono::duration_cast<std::chrono::milliseconds>(instant->subsecond()).count();
  // Refusing negative values here lets from_completed_notes() cast the result to unsigned without
  // it wrapping to a huge revision.
  if (milliseconds < 0) return make_error("generated_at must be after the Unix epoch");
  return milliseconds;
}

// Keeps only whether the text can be read and discards the canonical spelling, so validate() can
// test a field without changing it.
Status check_date(std::string_view text, std::string_view field) {
  TRY(canonical_date(text, field));
  return ok();
}

Status check_rfc3339(std::string_view text, std::string_view field) {
  TRY(canonical_rfc3339(text, field));
  return ok();
}

constexpr std::string_view no_usable_detail = "meeting notes do not contain usable detail";
constexpr std::string_view only_useful = "only useful completed meeting notes may be published";

}  // namespace

// The cast selects the shared base part of the notes, which is copied; the caller's notes stay
// intact.
MeetingNotesContentV1 MeetingNotesContentV1::from_notes(const MeetingCaptureNotes& notes) {
  return {static_cast<const MeetingNotesFields&>(notes)};
}

bool MeetingNotesContentV1::has_visible_detail() const {
  using C = MeetingNotesContentV1;
  bool any = false;
  // The visitor calls the lambda once per field with the member's type as T, so a list added to
  // the visited fields is counted here without further change.
  visit_meeting_notes_fields<C>([&]<class T>(std::string_view, NotesFileRule, T C::*member) {
    if constexpr (!std::same_as<T, std::string>) any = any || !(this->*member).empty();  // the summary does not count
  });
  return any;
}

json::RecordSchema MeetingNotesContentV1::json_schema() {
  auto record = json::record<MeetingNotesContentV1>("MeetingNotesContentV1");
  // The file rule passed with each field is ignored, so every field is registered the same way,
  // with no option to leave out empty lists.
  visit_meeting_notes_fields<MeetingNotesContentV1>(
      [&record](std::string_view key, NotesFileRule, auto member) { record.field(key, member); });
  return record;
}

Result<std::string> canonical_date(std::string_view text, std::string_view field) {
  const auto date = parse_calendar_date(trim_whitespace(text));
  if (!date) return make_error(fmt::format("{} must use YYYY-MM-DD", field));
  return format_calendar_date(*date);
}

Result<std::string> canonical_rfc3339(std::string_view text, std::string_view field) {
  const std::optional<Timestamp> instant = parse_rfc3339(trim_whitespace(text));
  if (!instant) return make_error(fmt::format("{} must be RFC3339", field));
  // A fixed suffix gives equal instants equal text: 10:00:00+02:00 and 08:00:00Z on the same day
  // both end in 08:00:00+00:00.
  return format_rfc3339_utc(*instant, UtcSuffix::zero_offset);
}

Status validate_version_and_identity(std::uint8_t version, std::string_view meeting_id, std::uint64_t source_revision) {
  if (version != 1) return make_error("unsupported meeting notes publication version");
  if (!is_identity_text(meeting_id)) return make_error("meeting_id must be non-empty and at most 512 characters");
  // Read as signed, a revision above 2^63 - 1 turns negative, so this one comparison refuses both
  // zero and values too large for a signed 64-bit field.
  if (static_cast<std::int64_t>(source_revision) <= 0)
    return make_error("source_revision must be a positive signed 64-bit value");
  return ok();
}

Result<std::string> canonical_content_text(const MeetingNotesPublicationV1& p) {
  // A parsed value keeps every object's members in byte order of their keys.
  auto notes = json::parse(json::to_string(p.notes));
  if (!notes) return make_error(fmt::format("failed to checksum meeting notes publication: {}", notes.error().message));
  // Only these three members are hashed. A new title, date or meeting id leaves the checksum as it
  // was, while any change to the notes' content alters the text. Changing the members or their
  // spelling here changes the checksum of every publication.
  const json::Value hashed = json::Value::object({{"notes", std::move(*notes)},
                                                  {"transcript_signal", json::enum_name(p.transcript_signal)},
                                                  {"version", static_cast<unsigned>(p.version)}});
  return json::to_string(hashed);
}

Result<std::string> MeetingNotesPublicationV1::expected_content_sha256() const {
  return sha256_hex(TRY(canonical_content_text(*this)));
}

// Cheap field checks come first and the checksum and full serialization last. The order also
// decides which message a record with several problems reports.
Status MeetingNotesPublicationV1::validate() const {
  TRY(validate_version_and_identity(version, meeting_id, source_revision));
  if (!is_identity_text(title)) return make_error("title must be non-empty and at most 512 characters");
  TRY(check_date(meeting_date, "meeting_date"));
  TRY(check_rfc3339(started_at, "started_at"));
  if (ended_at) TRY(check_rfc3339(*ended_at, "ended_at"));
  // Ties the revision to the generation time: a generated_at 1250 ms after the epoch needs
  // source_revision 1250. Changing one without the other is refused.
  if (TRY(unix_milliseconds_of(generated_at)) != static_cast<std::int64_t>(source_revision))
    return make_error("source_revision must equal generated_at Unix milliseconds");
  if (transcript_signal != MeetingTranscriptSignal::useful) return make_error(std::string(only_useful));
  // Both parts are needed: a summary with all lists empty is refused, and so are filled lists
  // under a blank summary.
  if (trim_whitespace(notes.summary).empty() || !notes.has_visible_detail())
    return make_error(std::string(no_usable_detail));
  if (TRY(expected_content_sha256()) != content_sha256)
    return make_error("content_sha256 does not match the normalized publication");
  // JSON text is UTF-8; a body that is not cannot be sent.
  const std::string body = json::to_string(*this);
  if (!is_valid_utf8(body)) return make_error("failed to serialize meeting notes publication: invalid UTF-8 text");
  // The limit applies to bytes of the serialized body, not characters; a body of exactly 98,304
  // bytes passes.
  if (body.size() > max_publication_bytes) return make_error("meeting notes publication exceeds 96 KiB");
  return ok();
}

Result<MeetingNotesPublicationV1> MeetingNotesPublicationV1::from_completed_notes(
    std::string meeting_id, std::string title, std::string meeting_date, std::string started_at,
    std::optional<std::string> ended_at, const MeetingCaptureNotes& notes, MeetingTranscriptSignal signal) {
  // The signal and the content are judged before any field is filled, so unsuitable notes are
  // reported ahead of an unreadable date.
  if (signal != MeetingTranscriptSignal::useful) return make_error(std::string(only_useful));
  if (!notes_have_visible_detail(notes)) return make_error(std::string(no_usable_detail));
  MeetingNotesPublicationV1 p;
  // Has to precede the revision, which is read back from this text.
  p.generated_at = TRY(canonical_rfc3339(notes.generated_at, "generated_at"));
  // Taken from the canonical text, as validate() will.
  p.source_revision = static_cast<std::uint64_t>(TRY(unix_milliseconds_of(p.generated_at)));
  p.meeting_date = TRY(canonical_date(meeting_date, "meeting_date"));
  p.started_at = TRY(canonical_rfc3339(started_at, "started_at"));
  if (ended_at) p.ended_at = TRY(canonical_rfc3339(*ended_at, "ended_at"));
  p.meeting_id = std::move(meeting_id);
  p.title = std::move(title);
  p.transcript_signal = MeetingTranscriptSignal::useful;
  p.notes = MeetingNotesContentV1::from_notes(notes);
  // The checksum covers the notes, the signal and the version, so all three must have their final
  // values by now.
  p.content_sha256 = TRY(p.expected_content_sha256());
  // The identity, title, blank summary and body size have not been checked up to this point; this
  // call is what refuses them.
  TRY(p.validate());
  return p;
}

json::RecordSchema MeetingNotesPublicationV1::json_schema() {
  using P = MeetingNotesPublicationV1;
  return json::record<P>("MeetingNotesPublicationV1")
      .field("version", &P::version)
      .field("meeting_id", &P::meeting_id)
      .field("source_revision", &P::source_revision)
      .field("content_sha256", &P::content_sha256)
      .field("title", &P::title)
      .field("meeting_date", &P::meeting_date)
      .field("started_at", &P::started_at)
      .field("ended_at", &P::ended_at)
      .field("generated_at", &P::generated_at)
      .field("transcript_signal", &P::transcript_signal)
      .field("notes", &P::notes);
}

// A deletion has no generation time to compare with, so its revision only has to be in range.
Status MeetingNotesDeleteV1::validate() const {
  return validate_version_and_identity(version, meeting_id, source_revision);
}

json::RecordSchema MeetingNotesDeleteV1::json_schema() {
  using D = MeetingNotesDeleteV1;
  return json::record<D>("MeetingNotesDeleteV1")
      .field("version", &D::version)
      .field("meeting_id", &D::meeting_id)
      .field("source_revision", &D::source_revision);
}

}  // namespace tarvik::desktop::meetings
