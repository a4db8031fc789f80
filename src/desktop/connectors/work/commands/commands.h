#pragma once
// The Asana and DocuSign connection commands, local-dev only; each is refused
// in the employee distribution with the vault text before anything is read:
//
//   asana_connections_status                  the Connections tile, every stored account checked first
//   asana_connections_set_primary_workspace   `workspaceGid`: that workspace and its account primary (null)
//   asana_connections_disconnect              `identity`: removes the stored account (null)
//   docusign_connections_status               the same for DocuSign
//   docusign_connections_set_primary_account  `accountId`: that e-signature account and its account primary (null)
//   docusign_connections_disconnect           `identity`: removes the stored account (null)
//   asana_connections_start                   opens a relay session and its authorize page: {"sessionId"}
//   asana_connections_poll                    `sessionId`: pending, or claimed, checked and stored:
//                                             {"status","identity","userName"}
//   docusign_connections_start, docusign_connections_poll   the same for DocuSign

#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop::connectors::work {

CommandFamily work_connector_family();

}  // namespace tarvik::desktop::connectors::work
