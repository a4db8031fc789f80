#pragma once
// The Workspaces client: the settings, one HTTP client, the credential
// store with the credentials held now, the discovery metadata and the
// kernel identity, shared by every command task. Its locks: the credentials
// slot (fair, held across a whole token renewal), the metadata cell (one
// discovery at a time, failures not kept) and the identity cache (fair,
// held across its fetch). No operation holds two of them; waits for the
// slot and the cache honour the caller's token.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/sync.h"
#include "workspaces/config.h"
#include "workspaces/credentials.h"
#include "workspaces/error.h"
#include "workspaces/loopback.h"
#include "workspaces/oauth.h"
#include "workspaces/stream.h"

namespace tarvik::workspaces {

inline constexpr std::chrono::seconds refresh_margin{60};

struct KernelIdentity {
  std::string environment;
  std::string kernel_version;
  std::uint32_t client_protocol_version = 0;
  std::uint32_t runner_protocol_version = 0;
  std::string issuer;
  std::string audience;
  std::optional<std::string> fixture;

  bool operator==(const KernelIdentity&) const = default;
  static json::RecordSchema json_schema();
};

enum class KernelMethod { get, post, patch, del };

// The kernel's reply to a relayed request, whatever its status.
struct JsonResponse {
  std::uint16_t status = 0;
  // As the kernel wrote it; null for an empty or blank body.
  json::RawValue body{"null"};
  static json::RecordSchema json_schema();
};

// A sign-in waiting for the browser: the listener, the client registered
// for its redirect URI, the state and verifier, and the page to open.
struct PendingSignIn {
  Loopback loopback;
  std::string client_id;
  std::string state;
  std::string verifier;
  platform::whatwg::Url authorization_url;
};

using CredentialsSlot = platform::CancellableLocked<std::optional<StoredCredentials>>;
using IdentityCache = platform::CancellableLocked<std::optional<KernelIdentity>>;

// The due test: the token expires at most 60 s after `now`.
bool needs_refresh(const StoredCredentials& credentials, Timestamp now);
// A refusal that ends the credentials: 400 or 401 with invalid_grant,
// invalid_client or unauthorized_client.
bool terminal_refresh_refusal(const WorkspacesError& error);
// The issuer parsed as a URL and serialised without trailing '/'; none when
// it does not parse.
std::optional<std::string> normalized_issuer(std::string_view issuer);
// The identity names the configured issuer and audience.
WorkspacesStatus check_identity(const Environment& environment, const KernelIdentity& identity);
// "GET", "POST", "PATCH" or "DELETE" after ASCII upper-casing.
Result<KernelMethod> parse_method(std::string_view method);
// A plain relative kernel path, trimmed.
WorkspacesResult<std::string> relative_path(std::string_view path);

class Client {
 public:
  // Validates the settings, logs their summary, loads the stored credentials
  // (clearing them when they belong to another issuer or audience) and
  // builds the HTTP client; `seam` as for http_client, its CA file also
  // trusted by the kernel streams over wss.
  static WorkspacesResult<std::shared_ptr<Client>> create(Environment environment,
                                                          std::shared_ptr<CredentialStore> store,
                                                          const platform::HttpClientOptions& seam = {});

  const Environment& environment() const { return environment_; }
  const platform::HttpClient& http() const { return http_; }
  CredentialStore& store() const { return *store_; }

  // The discovery metadata, fetched on first use and then kept.
  WorkspacesResult<const ValidatedMetadata*> metadata();
  // The stored access token, renewed first when it is due. The renewal runs
  // as a task of its own holding the credentials lock: a caller whose
  // `cancel` fires stops waiting, for the lock or the renewal, and the
  // renewal still completes.
  WorkspacesResult<SecretValue> access_token(const platform::CancellationToken& cancel = {});
  // Whether credentials are held (waits for a renewal in progress).
  bool status();
  // Stores new credentials in the keyring and the slot, under the lock.
  void store_credentials(StoredCredentials credentials);
  // Empties the slot and clears the keyring entry, under the lock.
  void sign_out();

  // The cached identity, else fetched and checked. The cache stays locked
  // across a fetch, so callers meanwhile wait for its outcome; once `cancel`
  // fires, a wait for the lock or the fetch ends within milliseconds and the
  // cache is left as it was.
  WorkspacesResult<KernelIdentity> identity(const platform::CancellationToken& cancel = {});
  // Always fetched and checked; the cache follows the outcome.
  WorkspacesResult<KernelIdentity> refresh_identity(const platform::CancellationToken& cancel = {});
  WorkspacesResult<KernelIdentity> fetch_identity(const platform::CancellationToken& cancel = {});

  // Discovery, the listener, the registration and the authorization page.
  // Once `cancel` fires the registration in flight is dropped and the
  // listener closed on the way out, with the sign-in's cancellation.
  WorkspacesResult<PendingSignIn> begin_sign_in(const platform::CancellationToken& cancel = {});
  // Waits for the browser until `deadline`, exchanges the code and stores
  // the credentials; nothing is stored once `cancel` has fired.
  WorkspacesStatus complete_sign_in(PendingSignIn pending, platform::Deadline deadline,
                                    const platform::CancellationToken& cancel);

  // A request to the kernel with the user's token, after the identity check.
  WorkspacesResult<JsonResponse> request(KernelMethod method, std::string_view path,
                                         const std::optional<json::Value>& body,
                                         const platform::CancellationToken& cancel = {});

  // The kernel stream at `path`, after the path check, the identity check
  // and the token; every step ends within milliseconds once `cancel` fires.
  WorkspacesResult<FrameStream> attach(std::string_view path, const platform::CancellationToken& cancel = {});

  Client(Environment environment, platform::HttpClient http, std::shared_ptr<CredentialStore> store,
         std::optional<StoredCredentials> credentials, StreamSeam stream_seam = {});

 private:
  // Fetches and checks under the cache's lock; a mismatch empties the cache,
  // any other failure leaves it.
  WorkspacesResult<KernelIdentity> refresh_identity_locked(std::optional<KernelIdentity>& cached,
                                                           const platform::CancellationToken& cancel);

  const Environment environment_;
  const platform::HttpClient http_;
  const std::shared_ptr<CredentialStore> store_;
  const std::shared_ptr<CredentialsSlot> credentials_;
  const StreamSeam stream_seam_;
  platform::OnceCell<ValidatedMetadata> metadata_;
  IdentityCache identity_{"workspaces identity lock"};
};

}  // namespace tarvik::workspaces
