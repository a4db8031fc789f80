#pragma once
// The secrets store of this user: "secrets" in the user data directory,
// opened with the age program found on PATH.

#include "desktop/core/secrets/store.h"

namespace tarvik::desktop::secrets {

// Reads the environment (TARVIK_HOME, HOME) on every call.
SecretsStore user_secrets_store();

}  // namespace tarvik::desktop::secrets
