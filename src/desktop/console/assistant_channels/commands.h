#pragma once
// The assistant's side channels, three tables of one authenticated call each
// (60 s), failing with the shared texts under their labels; a success that is
// not the command's record is "invalid control-plane JSON for {label}: error
// decoding response body" (an empty body too). Answers are their records as
// records.h writes them.
//
// - The WhatsApp link: its status (with `pairingToken`, "?pairing_token="
//   and the token percent-encoded as a query value, nothing trimmed, so a
//   token can neither add nor cut query keys; an empty one still sends the
//   key), linking, unlinking (POSTs with an empty body), and opening the
//   account's self session (its chat session summary).
// - The getting-started checklist, and opening its two guided tasks.
// - The employee profile wiki, and writing one page (the request as body).

#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::assistant_channels {

ControlPlaneTable whatsapp_table();
ControlPlaneTable getting_started_table();
ControlPlaneTable employee_wiki_table();

CommandFamily assistant_channel_family();

}  // namespace tarvik::desktop::console::assistant_channels
