/*
 * Reads stored golden files and holds short JSON texts for comparing records with their written
 * form. The status and page samples come in pairs: a minimal text without the optional keys, and
 * the same record with those keys spelled out as null. The session sample has no such partner.
 */
#pragma once
// The golden files of the side-channel records and small replies built from
// them.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tarvik::desktop::console::assistant_channels::test {

// A golden file as stored; a final line feed is not part of a written form.
inline std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(ASSISTANT_CHANNELS_FIXTURES) + "/" + std::string(name), std::ios::binary);
  std::ostringstream text;
  // Binary mode keeps carriage returns as stored on every platform. A file that cannot be opened
  // yields an empty string, so the caller's comparison is what fails.
  text << in.rdbuf();
  std::string contents = text.str();
  // One line feed at most is dropped: a text ending in two keeps the first.
  if (contents.ends_with('\n')) contents.pop_back();
  return contents;
}

inline const std::string minimal_status =
    R"({"channel_id":"whatsapp","account_id":"a","status":"connected","updated_at":"u"})";
inline const std::string minimal_status_written =
    R"({"channel_id":"whatsapp","account_id":"a","status":"connected","qr_data_url":null,"pairing_token":null,)"
    R"("self_address":null,"last_error":null,"linked_session_id":null,"updated_at":"u"})";

inline const std::string minimal_session =
    R"({"id":"s","title":"T","created_at":"c","updated_at":"u","channel_id":"ch","channel_kind":"whatsapp",)"
    R"("channel_label":"W","session_scope":"dm"})";

inline const std::string minimal_page =
    R"({"slug":"s","path":"p","title":"t","body_md":"b","tags":[],"visibility":"profile",)"
    R"("sensitivity":"normal","source":"chat","is_empty":false})";
inline const std::string minimal_page_written =
    R"({"slug":"s","path":"p","title":"t","body_md":"b","tags":[],"visibility":"profile",)"
    R"("sensitivity":"normal","updated_at":null,"revision_id":null,"source":"chat","source_session_id":null,)"
    R"("source_turn_id":null,"is_empty":false})";

}  // namespace tarvik::desktop::console::assistant_channels::test
