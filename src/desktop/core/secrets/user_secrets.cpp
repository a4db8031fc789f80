#include "desktop/core/secrets/user_secrets.h"

#include "desktop/core/common/paths.h"

namespace tarvik::desktop::secrets {

SecretsStore user_secrets_store() {
  return SecretsStore({.secrets_dir = paths::secrets_dir(paths::user_data_dir())});
}

}  // namespace tarvik::desktop::secrets
