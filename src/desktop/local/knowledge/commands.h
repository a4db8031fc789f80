#pragma once
// The knowledge document commands, for administrators:
//
//   pick_knowledge_document     the native dialog (one file, "Documents": pdf, docx, md,
//                               markdown, txt); null when cancelled; a file of at most
//                               52428800 bytes is trusted for its upload for 600 s
//   list_knowledge_documents    GET /v1/admin/knowledge/documents (30 s)
//   archive_knowledge_document  DELETE /v1/admin/knowledge/documents/{documentId} (30 s),
//                               the id one path segment; body `reason`, `request_id`
//   upload_knowledge_document   takes the pick once, extracts the text on the blocking
//                               pool (document_text), then POSTs it base64-encoded (75 s);
//                               the reply passed through, an empty 2xx body as null
//
// The family shares TrustedPaths with the chat resources, which feed it drops.

#include <optional>
#include <vector>

#include "base/result.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"
#include "desktop/local/document_text/tools.h"
#include "desktop/local/knowledge/records.h"
#include "json/json.h"

namespace tarvik::desktop::local::knowledge {

inline constexpr std::string_view pick_dialog_title = "Choose a company knowledge document";

ControlPlaneTable knowledge_table();

Result<std::optional<PickedKnowledgeFile>> pick_knowledge_document(const CommandContext& context);

// The upload with the outside programs looked for in `tools` (the command
// uses this process's PATH and the fixed directories).
Result<json::RawValue> upload_knowledge_document_with(const CommandContext& context,
                                                      UploadKnowledgeDocumentRequest request,
                                                      const document_text::ToolEnvironment& tools);

CommandFamily knowledge_family();

}  // namespace tarvik::desktop::local::knowledge
