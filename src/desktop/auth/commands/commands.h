#pragma once
// The sign-in, onboarding and invitation commands. Three answer at once on
// the main thread (auth_clear_session, auth_local_bypass_available,
// auth_cancel_google_sign_in); the others run as tasks.

#include <string_view>
#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop {

inline constexpr std::string_view manual_token_refused_text =
    "manual bearer-token sessions are disabled for employee builds";
inline constexpr std::string_view control_character_token_text = "access token must not contain control characters";

// The commands with the state they keep: the Google slot.
CommandFamily auth_family();

}  // namespace tarvik::desktop
