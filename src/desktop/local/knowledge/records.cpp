/*
 * Maps the knowledge records to their JSON keys and derives the file name reported for a pick and
 * sent with an upload. The key strings are the wire format, so a member can be renamed freely but
 * a string cannot. The pick's answer and the upload's argument use camelCase keys, while records
 * shared with the control plane use snake_case.
 */
#include "desktop/local/knowledge/records.h"

#include "base/text.h"

namespace tarvik::desktop::local::knowledge {

json::RecordSchema PickedKnowledgeFile::json_schema() {
  return json::record<PickedKnowledgeFile>("PickedKnowledgeFile")
      .field("path", &PickedKnowledgeFile::path)
      .field("filename", &PickedKnowledgeFile::filename)
      .field("sizeBytes", &PickedKnowledgeFile::size_bytes);
}

// One schema reads the control plane's reply and writes the command's answer, so the front end
// also sees `source_name` and `created_at`.
json::RecordSchema KnowledgeDocumentSummary::json_schema() {
  return json::record<KnowledgeDocumentSummary>("KnowledgeDocumentSummary")
      .field("id", &KnowledgeDocumentSummary::id)
      .field("title", &KnowledgeDocumentSummary::title)
      .field("source_name", &KnowledgeDocumentSummary::source_name)
      .field("tier", &KnowledgeDocumentSummary::tier)
      .field("status", &KnowledgeDocumentSummary::status)
      .field("created_at", &KnowledgeDocumentSummary::created_at);
}

json::RecordSchema UploadKnowledgeDocumentRequest::json_schema() {
  return json::record<UploadKnowledgeDocumentRequest>("UploadKnowledgeDocumentRequest")
      .field("title", &UploadKnowledgeDocumentRequest::title)
      .field("tier", &UploadKnowledgeDocumentRequest::tier)
      .field("reason", &UploadKnowledgeDocumentRequest::reason)
      .field("path", &UploadKnowledgeDocumentRequest::path)
      .field("requestId", &UploadKnowledgeDocumentRequest::request_id);
}

// Without a request id the body still has the key, as in {"reason":"old","request_id":null}.
json::RecordSchema ArchiveKnowledgeDocumentBody::json_schema() {
  return json::record<ArchiveKnowledgeDocumentBody>("ArchiveKnowledgeDocumentBody")
      .field("reason", &ArchiveKnowledgeDocumentBody::reason)
      .field("request_id", &ArchiveKnowledgeDocumentBody::request_id, json::null_when_none);
}

// The fields are listed in the order the keys are to be written, so a new one belongs at its
// alphabetical place.
json::RecordSchema UploadKnowledgeDocumentBody::json_schema() {
  return json::record<UploadKnowledgeDocumentBody>("UploadKnowledgeDocumentBody")
      .field("content_base64", &UploadKnowledgeDocumentBody::content_base64)
      .field("content_type", &UploadKnowledgeDocumentBody::content_type)
      .field("filename", &UploadKnowledgeDocumentBody::filename)
      .field("reason", &UploadKnowledgeDocumentBody::reason)
      .field("request_id", &UploadKnowledgeDocumentBody::request_id, json::null_when_none)
      .field("tier", &UploadKnowledgeDocumentBody::tier)
      .field("title", &UploadKnowledgeDocumentBody::title);
}

// "/docs/plan.pdf" gives "plan.pdf"; "/docs/" has an empty last component and gives "document", as
// does "/docs/..".
std::string picked_file_name(const std::filesystem::path& path) {
  // "." and ".." name no file of their own.
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "document";
  return name;
}

}  // namespace tarvik::desktop::local::knowledge
