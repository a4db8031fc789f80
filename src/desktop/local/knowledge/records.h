#pragma once
// The knowledge documents' records: the pick's answer, the control plane's
// document summaries (passed through with the same six keys), the upload's
// request argument and the two bodies sent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "json/record.h"

namespace tarvik::desktop::local::knowledge {

// The file the user chose, for the front end only.
struct PickedKnowledgeFile {
  std::string path;  // invalid UTF-8 replaced by U+FFFD
  std::string filename;
  std::uint64_t size_bytes = 0;

  static json::RecordSchema json_schema();
};

struct KnowledgeDocumentSummary {
  std::string id;
  std::string title;
  std::string source_name;
  std::string tier;
  std::string status;
  std::string created_at;  // as the control plane wrote it

  bool operator==(const KnowledgeDocumentSummary&) const = default;
  static json::RecordSchema json_schema();
};

// The upload's argument "request": single-word keys and "requestId".
struct UploadKnowledgeDocumentRequest {
  std::string title;
  std::string tier;
  std::string reason;
  std::string path;
  std::optional<std::string> request_id = std::nullopt;

  static json::RecordSchema json_schema();
};

struct ArchiveKnowledgeDocumentBody {
  std::string reason;
  std::optional<std::string> request_id = std::nullopt;  // always written, null when none

  static json::RecordSchema json_schema();
};

// Keys in alphabetical order, every one always written.
struct UploadKnowledgeDocumentBody {
  std::string content_base64;
  std::string content_type;
  std::string filename;
  std::string reason;
  std::optional<std::string> request_id = std::nullopt;
  std::string tier;
  std::string title;

  static json::RecordSchema json_schema();
};

// The final component as UTF-8; "document" when there is none or it is not
// UTF-8.
std::string picked_file_name(const std::filesystem::path& path);

}  // namespace tarvik::desktop::local::knowledge
