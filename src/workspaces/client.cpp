/*
 * Talks to a Workspaces kernel for a signed-in user: it holds the credentials, renews them when
 * needed and sends requests or opens frame streams with the access token. Each call to the kernel
 * first checks the path, then the kernel's identity, then obtains a token, so no token is sent
 * before the identity has matched the environment. Credentials live both in a locked slot and in
 * the store, and changes to the two are made under the slot's lock. Sign-in takes two calls:
 * begin_sign_in returns the pending state that complete_sign_in uses up.
 */
#include "workspaces/client.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "base/text.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::workspaces {
namespace {

using platform::CancellationToken;
using platform::HttpRequest;
using platform::HttpResponse;

constexpr std::string_view identity_path = "/v1/identity";
constexpr std::string_view identity_not_reported = "the kernel did not report its identity";

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// What the renewal task hands back; a task that ends without one died.
struct RenewalOutcome {
  WorkspacesResult<SecretValue> token;
};

// Fires `token` when dropped, however the task that holds it ends.
struct FiresOnDrop {
  explicit FiresOnDrop(CancellationToken fired) : token(std::move(fired)) {}
  // Not copyable, since the end of a copy would fire the token early; access_token therefore
  // shares one through a shared_ptr.
  FiresOnDrop(const FiresOnDrop&) = delete;
  FiresOnDrop& operator=(const FiresOnDrop&) = delete;
  ~FiresOnDrop() { token.cancel(); }
  CancellationToken token;
};

// The renewal under the lock: the guard, and so the lock, ends with it.
RenewalOutcome renew(CredentialsSlot::Guard guard, const platform::HttpClient& http, CredentialStore& store,
                     const ValidatedMetadata& metadata, const StoredCredentials& current, Timestamp decided_at) {
  WorkspacesResult<TokenSet> renewed =
      refresh(http, metadata, current.client_id, current.refresh_token.expose(), decided_at);
  if (!renewed) {
    // After a final refusal the refresh token is useless, so both the slot and the store are
    // emptied. Other failures leave them alone, and a later call can try again.
    if (terminal_refresh_refusal(renewed.error())) {
      guard->reset();
      store.clear();
    }
    return {std::move(renewed).error()};
  }
  StoredCredentials next = current;
  next.access_token = renewed->access_token;
  next.access_expires_at = renewed->expires_at;
  // The provider may answer without a new refresh token; the current one then stays in use.
  if (renewed->refresh_token) next.refresh_token = *renewed->refresh_token;
  store.save(next);
  *guard = next;
  // The slot was given a copy, so the token can be moved out of next.
  return {std::move(next.access_token)};
}

std::uint16_t status_of(const HttpResponse& response) { return static_cast<std::uint16_t>(response.status()); }

platform::HttpRequest kernel_request(KernelMethod method, std::string url) {
  switch (method) {
    case KernelMethod::get:
      return HttpRequest::get(std::move(url));
    case KernelMethod::post:
      return HttpRequest::post(std::move(url));
    case KernelMethod::patch:
      return HttpRequest::patch(std::move(url));
    case KernelMethod::del:
      return HttpRequest::delete_(std::move(url));
  }
  // The switch returns for each enumerator; this covers a value outside them and gives the
  // function a return on every path.
  return HttpRequest::get(std::move(url));
}

}  // namespace

json::RecordSchema KernelIdentity::json_schema() {
  return json::record<KernelIdentity>("KernelIdentity")
      .field("environment", &KernelIdentity::environment)
      .field("kernel_version", &KernelIdentity::kernel_version)
      .field("client_protocol_version", &KernelIdentity::client_protocol_version)
      .field("runner_protocol_version", &KernelIdentity::runner_protocol_version, json::defaulted)
      .field("issuer", &KernelIdentity::issuer)
      .field("audience", &KernelIdentity::audience)
      .field("fixture", &KernelIdentity::fixture, json::null_when_none);
}

json::RecordSchema JsonResponse::json_schema() {
  return json::record<JsonResponse>("JsonResponse")
      .field("status", &JsonResponse::status)
      .field("body", &JsonResponse::body);
}

// Renews ahead of the expiry, with the boundary included: if the margin were 60 seconds, a token
// expiring at 12:00:00 would be renewed from 11:59:00 on.
bool needs_refresh(const StoredCredentials& credentials, Timestamp now) {
  return now + refresh_margin >= credentials.access_expires_at;
}

// Tells a refusal that ends the sign-in from one worth retrying. Kind, status and code must all
// fit: 400 with "invalid_grant" is final, while a 503, or a 400 without a code, is not.
bool terminal_refresh_refusal(const WorkspacesError& error) {
  if (error.what != WorkspacesError::Kind::provider_refused) return false;
  if (error.status != 400 && error.status != 401) return false;
  const std::optional<std::string>& code = error.detail.error();
  return code && (*code == "invalid_grant" || *code == "invalid_client" || *code == "unauthorized_client");
}

// Brings an issuer to one spelling for comparison. Serialising a parsed URL lowercases the host
// and gives a bare host a "/" path, which is then stripped. Nothing is returned for text that is
// not a URL.
std::optional<std::string> normalized_issuer(std::string_view issuer) {
  Result<platform::whatwg::Url> url = platform::whatwg::Url::parse(issuer);
  if (!url) return std::nullopt;
  return without_trailing_slashes(url->href());
}

WorkspacesStatus check_identity(const Environment& environment, const KernelIdentity& identity) {
  const std::string configured_issuer = environment.issuer();
  // Trailing slashes are dropped on the kernel's side only, so environment.issuer() has to come
  // without them. The rest is compared as plain text.
  if (without_trailing_slashes(identity.issuer) != configured_issuer)
    return identity_mismatch(environment.kernel_url(), configured_issuer, identity.issuer);
  if (identity.audience != environment.audience())
    return identity_mismatch(environment.kernel_url(), environment.audience(), identity.audience);
  return {};
}

Result<KernelMethod> parse_method(std::string_view method) {
  std::string upper(method);
  // Converts ASCII letters only and so does not depend on the locale. White space is not trimmed:
  // "patch" is accepted, " patch" is not.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "GET") return KernelMethod::get;
  if (upper == "POST") return KernelMethod::post;
  if (upper == "PATCH") return KernelMethod::patch;
  if (upper == "DELETE") return KernelMethod::del;
  return make_error(fmt::format("{} is not a Workspaces request method", cut_for_text(upper)));
}

// Returns the trimmed path if it can be nothing but a path on the kernel. A leading "//" would
// name another host, URL parsers may read a backslash as a slash, and ".." could climb out of the
// intended path. The ".." test is a plain search, so "/a..b" is refused too, as is white space
// inside the path.
WorkspacesResult<std::string> relative_path(std::string_view path) {
  const std::string trimmed(trim_whitespace(path));
  const bool refused = trimmed.empty() || trimmed.front() != '/' || trimmed.starts_with("//") ||
                       trimmed.find("..") != std::string::npos || trimmed.find('\\') != std::string::npos ||
                       split_whitespace(trimmed).size() != 1;
  if (refused) return not_configured(fmt::format("{} is not a relative kernel path", cut_for_text(trimmed)));
  return trimmed;
}

// Does no checking of its own; create validates the environment and drops credentials that do not
// belong to it first. The slot is shared so that a renewal task can keep it alive beyond the
// client.
Client::Client(Environment environment, platform::HttpClient http, std::shared_ptr<CredentialStore> store,
               std::optional<StoredCredentials> credentials, StreamSeam stream_seam)
    : environment_(std::move(environment)),
      http_(std::move(http)),
      store_(std::move(store)),
      credentials_(std::make_shared<CredentialsSlot>("workspaces credentials lock", std::move(credentials))),
      stream_seam_(std::move(stream_seam)) {}

WorkspacesResult<std::shared_ptr<Client>> Client::create(Environment environment,
                                                         std::shared_ptr<CredentialStore> store,
                                                         const platform::HttpClientOptions& seam) {
  TRY(environment.validate());
  platform::log::info("workspaces", environment.summary());
  std::optional<StoredCredentials> credentials = store->load();
  if (credentials) {
    // Both sides are normalised, so a mere difference in spelling does not sign the user out.
    // Credentials for another issuer or audience are removed from the store as well, or they would
    // be loaded again at the next start.
    const bool same_issuer = normalized_issuer(credentials->issuer) == normalized_issuer(environment.issuer());
    if (!same_issuer || credentials->audience != environment.audience()) {
      store->clear();
      credentials.reset();
    }
  }
  platform::HttpClient http = TRY(http_client(seam));
  return std::make_shared<Client>(std::move(environment), std::move(http), std::move(store), std::move(credentials),
                                  StreamSeam{seam.ca_bundle_path});
}

// Discovery runs through the cell, and its result is kept there for later calls. The pointer leads
// into metadata_ and is valid no longer than this client, which is why access_token copies the
// value for its task.
WorkspacesResult<const ValidatedMetadata*> Client::metadata() {
  // The cell keeps only its own error type; the discovery's is kept here.
  std::optional<WorkspacesError> failure;
  Result<const ValidatedMetadata*> cached = metadata_.get_or_init([&]() -> Result<ValidatedMetadata> {
    WorkspacesResult<ValidatedMetadata> found = discover(http_, environment_);
    if (!found) {
      // Copied before the next line moves the error out and reduces it to the base type.
      failure = found.error();
      return static_cast<Error>(std::move(found).error());
    }
    return std::move(found).value();
  });
  if (cached) return *cached;
  // failure is set when discovery itself failed in this call; otherwise the error came from the
  // cell and carries just a message.
  if (failure) return std::move(*failure);
  return provider_unavailable(cached.error().message);
}

// Returns the current token, or renews it first. The slot's lock is held from the check to the end
// of the renewal, so callers arriving meanwhile wait and then find the new token instead of
// starting another renewal.
WorkspacesResult<SecretValue> Client::access_token(const CancellationToken& cancel) {
  Result<CredentialsSlot::Guard> guard = credentials_->lock(cancel);
  if (!guard) return provider_unavailable(guard.error().message);
  if (!**guard) return not_signed_in();
  // A copy, because the guard moves into the task below while these values are still needed.
  const StoredCredentials current = ***guard;
  const Timestamp decided_at = now_utc();
  if (!needs_refresh(current, decided_at)) return current.access_token;
  const ValidatedMetadata* found = TRY(metadata());

  // Fires in either of two cases: the caller cancels, or the task ends and drops its FiresOnDrop.
  // One wait below covers both.
  CancellationToken finished = cancel.child();
  // The task owns the lock and its own copies or shares of what it uses, so it needs neither this
  // frame nor the client. slot is not read in the body; it keeps the lock's object alive for the
  // guard. The renewal is not given the cancel token, so cancelling ends the caller's wait and
  // does not interrupt a token exchange halfway.
  auto task = platform::spawn([guard = std::move(guard).value(), notify = std::make_shared<FiresOnDrop>(finished),
                               slot = credentials_, http = http_, store = store_, metadata = *found, current,
                               decided_at]() mutable {
    return renew(std::move(guard), http, *store, metadata, current, decided_at);
  });
  finished.wait();
  // A task that has already finished is still joined after a cancel, and its result is used.
  if (!task.is_finished() && cancel.is_cancelled()) return provider_unavailable("request cancelled");
  Result<RenewalOutcome> outcome = task.join();
  if (!outcome) return provider_unavailable(fmt::format("the credential renewal task failed: {}", outcome.error().message));
  return std::move(outcome->token);
}

// Says whether credentials are held, not whether they are still accepted: neither the expiry nor
// the kernel is consulted.
bool Client::status() {
  Result<CredentialsSlot::Guard> guard = credentials_->lock();
  return guard && (*guard)->has_value();
}

void Client::store_credentials(StoredCredentials credentials) {
  Result<CredentialsSlot::Guard> guard = credentials_->lock();
  if (!guard) return;
  // Saved before the move on the next line empties the value.
  store_->save(credentials);
  **guard = std::move(credentials);
}

// Waits for the lock, and so for a renewal in progress, which therefore cannot write its new
// tokens back after the sign-out.
void Client::sign_out() {
  Result<CredentialsSlot::Guard> guard = credentials_->lock();
  if (!guard) return;
  (*guard)->reset();
  store_->clear();
}

WorkspacesResult<PendingSignIn> Client::begin_sign_in(const CancellationToken& cancel) {
  const ValidatedMetadata* found = TRY(metadata());
  // Bound before registration, because the listener supplies the redirect URI that the
  // registration, the page and the later code exchange all have to share.
  Loopback loopback = TRY(Loopback::bind());
  std::string client_id = TRY(register_client(http_, *found, loopback.redirect_uri(), cancel));
  std::string verifier = TRY(random_token());
  std::string state = TRY(random_token());
  // The page carries the challenge derived from the verifier. The verifier itself stays in the
  // pending sign-in until the code is exchanged.
  platform::whatwg::Url page =
      authorization_url(*found, client_id, loopback.redirect_uri(), state, pkce_challenge(verifier));
  return PendingSignIn{std::move(loopback), std::move(client_id), std::move(state), std::move(verifier),
                       std::move(page)};
}

WorkspacesStatus Client::complete_sign_in(PendingSignIn pending, platform::Deadline deadline,
                                          const CancellationToken& cancel) {
  const std::string code = TRY(pending.loopback.wait(pending.state, deadline, cancel));
  const ValidatedMetadata* found = TRY(metadata());
  // Taken before the exchange, so time spent on the network makes the token's expiry come out
  // early rather than late.
  const Timestamp issued_at = now_utc();
  TokenSet tokens = TRY(exchange_code(http_, *found, pending.client_id, pending.loopback.redirect_uri(), code,
                                      pending.verifier, issued_at));
  // Stored in normalised form where possible, the form that create compares at the next start.
  StoredCredentials credentials{normalized_issuer(environment_.issuer()).value_or(environment_.issuer()),
                                environment_.audience(),
                                std::move(pending.client_id),
                                std::move(tokens.access_token),
                                tokens.expires_at,
                                std::move(*tokens.refresh_token)};
  Result<CredentialsSlot::Guard> guard = credentials_->lock();
  if (!guard) return provider_unavailable(guard.error().message);
  // Looked at under the lock: a sign-out that cancelled this sign-in and
  // then emptied the slot is never undone by it.
  if (cancel.is_cancelled()) return sign_in_cancelled();
  store_->save(credentials);
  **guard = std::move(credentials);
  return {};
}

// Serves the cached identity, or fetches it while holding the lock, so simultaneous first callers
// cause one request when it succeeds. What is cached has passed check_identity and needs no second
// check.
WorkspacesResult<KernelIdentity> Client::identity(const CancellationToken& cancel) {
  Result<IdentityCache::Guard> cache = identity_.lock(cancel);
  if (!cache) return unreachable(cache.error().message);
  if (**cache) return ***cache;
  return refresh_identity_locked(**cache, cancel);
}

WorkspacesResult<KernelIdentity> Client::refresh_identity(const CancellationToken& cancel) {
  Result<IdentityCache::Guard> cache = identity_.lock(cancel);
  if (!cache) return unreachable(cache.error().message);
  return refresh_identity_locked(**cache, cancel);
}

// The caller must hold the lock of identity_, as cached refers into it. A failed fetch returns
// early and leaves the cached identity in place; a mismatch empties it, so the next call asks the
// kernel again.
WorkspacesResult<KernelIdentity> Client::refresh_identity_locked(std::optional<KernelIdentity>& cached,
                                                                 const CancellationToken& cancel) {
  KernelIdentity fetched = TRY(fetch_identity(cancel));
  if (WorkspacesStatus checked = check_identity(environment_, fetched); !checked) {
    cached.reset();
    return std::move(checked).error();
  }
  cached = fetched;
  return fetched;
}

WorkspacesResult<KernelIdentity> Client::fetch_identity(const CancellationToken& cancel) {
  platform::HttpResult<HttpResponse> response =
      http_.send(HttpRequest::get(environment_.endpoint(identity_path)), cancel);
  if (!response) {
    // A break during the body means that the kernel did answer, so it is reported as an invalid
    // reply and not as unreachable.
    if (response.error().during_body) return kernel_invalid(response.error().message);
    return unreachable(response.error().message);
  }
  if (!response->is_success()) return kernel_refused(status_of(*response), std::string(identity_not_reported));
  Result<KernelIdentity> identity = response->json<KernelIdentity>();
  if (!identity) return kernel_invalid("error decoding response body");
  return std::move(identity).value();
}

// A refusal by the kernel is not an error here: any complete HTTP answer comes back with its
// status, and the caller has to look at it. Errors are kept for a bad path, a failed identity or
// token step, a broken connection and a body that is not JSON.
WorkspacesResult<JsonResponse> Client::request(KernelMethod method, std::string_view path,
                                               const std::optional<json::Value>& body,
                                               const CancellationToken& cancel) {
  const std::string accepted = TRY(relative_path(path));
  // Wanted for its check alone; the value is dropped, and a mismatch returns before a token is
  // fetched.
  TRY(identity(cancel));
  const SecretValue token = TRY(access_token(cancel));
  HttpRequest request = kernel_request(method, environment_.endpoint(accepted));
  request.bearer_auth(token.expose());
  // A JSON null counts as no body, so the request is sent without one.
  if (body && !body->is_null()) request.json_text(json::to_string(*body));
  platform::HttpResult<HttpResponse> response = http_.send(request, cancel);
  if (!response) {
    if (response.error().during_body) return kernel_invalid(response.error().message);
    return unreachable(response.error().message);
  }
  const std::string text = utf8_lossy(response->bytes());
  JsonResponse reply{status_of(*response)};
  // A blank body, as with a 204, is valid and leaves reply.body at its default.
  if (!trim_whitespace(text).empty()) {
    Result<json::RawValue> parsed = json::from_text<json::RawValue>(text);
    if (!parsed) return kernel_invalid(parsed.error().message);
    reply.body = std::move(parsed).value();
  }
  return reply;
}

// Takes the same steps in the same order as request, then hands the token to the stream opener in
// place of an HTTP request.
WorkspacesResult<FrameStream> Client::attach(std::string_view path, const CancellationToken& cancel) {
  const std::string accepted = TRY(relative_path(path));
  TRY(identity(cancel));
  const SecretValue token = TRY(access_token(cancel));
  const std::string url = TRY(environment_.websocket_endpoint(accepted));
  return open_frame_stream(url, token, cancel, stream_seam_);
}

}  // namespace tarvik::workspaces
