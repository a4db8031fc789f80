/*
 * Holds the fixed table of known keys and finds an entry by its key. Small constexpr helpers build
 * the entries, each setting the flags for one kind of key, and the compiler checks that the table
 * is ordered and free of duplicates. find_registry_entry() depends on that order for its binary
 * search, while key_registry() exposes the same table for walking. The table is constant, so the
 * pointers and spans handed out stay valid for the whole run.
 */
#include "desktop/core/secrets/registry.h"

#include <algorithm>
#include <array>

namespace tarvik::desktop::secrets {

namespace {

// No flag set: the value lives in the vault, may be set through the store and is injected into
// environments.
constexpr RegistryEntry setting(std::string_view key) { return {.key = key}; }
constexpr RegistryEntry secret(std::string_view key) { return {.key = key, .secret = true}; }
// Setting file_name is what moves the value out of the vault: the store then reads and writes this
// file in the secrets directory and leaves the key out of the values it injects.
constexpr RegistryEntry secret_document(std::string_view key, std::string_view file_name) {
  return {.key = key, .secret = true, .file_name = file_name};
}
// The default is not written to the vault. It applies while the stored value is missing or blank,
// so removing the stored value brings it back.
constexpr RegistryEntry with_default(std::string_view key, std::string_view value) {
  return {.key = key, .default_value = value};
}
// The two flags work apart: reserved makes set_secret_value() refuse the key, and inject_skip
// makes child_env() keep the inherited value. Without the second, PATH would be erased from each
// child's environment.
constexpr RegistryEntry reserved(std::string_view key) { return {.key = key, .reserved = true, .inject_skip = true}; }

// DocuSign's developer (demo) account server; production accounts set
// DOCUSIGN_OAUTH_BASE_URL to their own account server.
constexpr std::string_view docusign_developer_account_server = "https://account-d.docusign.com";

// A new entry goes at its place in byte order, not at the end. Digits come before letters and '_'
// comes after 'Z', so PATHS would stand before PATH_X, and a key stands before the longer keys
// that begin with it, as with TARVIK_LLM_REASONING.
constexpr auto registry = std::to_array<RegistryEntry>({
    secret_document("ASANA_ACCOUNTS", "asana_accounts.json"),
    secret("ASANA_AUTH_RELAY_ADMIN_TOKEN"),
    setting("ASANA_AUTH_RELAY_BASE_URL"),
    setting("ASANA_OAUTH_CLIENT_ID"),
    secret("ASANA_OAUTH_CLIENT_SECRET"),
    setting("ASANA_PRIMARY_ACCOUNT_ID"),
    setting("ASANA_PRIMARY_WORKSPACE_ID"),
    secret_document("DOCUSIGN_ACCOUNTS", "docusign_accounts.json"),
    secret("DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN"),
    setting("DOCUSIGN_AUTH_RELAY_BASE_URL"),
    with_default("DOCUSIGN_OAUTH_BASE_URL", docusign_developer_account_server),
    setting("DOCUSIGN_OAUTH_CLIENT_ID"),
    secret("DOCUSIGN_OAUTH_CLIENT_SECRET"),
    setting("DOCUSIGN_PRIMARY_ACCOUNT_ID"),
    setting("DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID"),
    setting("GOOGLE_OAUTH_CLIENT_ID"),
    secret("GOOGLE_OAUTH_CLIENT_SECRET"),
    reserved("HOME"),
    reserved("KILNER_MANIFEST_DIR"),
    setting("OPENAI_ORG_ID"),
    setting("OPENAI_PROJECT_ID"),
    secret("OPENROUTER_API_KEY"),
    reserved("ORRIX_BOT_WORKSPACE"),
    reserved("PATH"),
    secret("SLACK_AUTH_RELAY_ADMIN_TOKEN"),
    setting("SLACK_AUTH_RELAY_BASE_URL"),
    secret("TARVIK_ACCESS_TOKEN"),
    setting("TARVIK_AUTH_SESSION_KEYRING_DISABLED"),
    setting("TARVIK_CHAT_SESSION_LOGS"),
    setting("TARVIK_CHAT_TIMING_LOGS"),
    reserved("TARVIK_CONTENT_DIR"),
    reserved("TARVIK_CONTROL_PLANE_ADDR"),
    setting("TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS"),
    reserved("TARVIK_CONTROL_PLANE_URL"),
    reserved("TARVIK_DESKTOP_DISTRIBUTION"),
    setting("TARVIK_GOOGLE_OAUTH_AUTH_URL"),
    setting("TARVIK_GOOGLE_OAUTH_TOKEN_URL"),
    setting("TARVIK_GOOGLE_OAUTH_USERINFO_URL"),
    reserved("TARVIK_HOME"),
    setting("TARVIK_LLM_REASONING"),
    setting("TARVIK_LLM_REASONING_RAW_LOGS"),
    setting("TARVIK_MEETING_DIARIZATION_MODE"),
    setting("TARVIK_MEETING_NOTES_INPUT_BUDGET_TOKENS"),
    setting("TARVIK_MEETING_NOTES_MODEL"),
    setting("TARVIK_MEETING_ROLLING_SUMMARY_MODEL"),
    setting("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE"),
    setting("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS"),
    setting("TARVIK_MEETING_TRANSCRIPTION_MODEL"),
    setting("TARVIK_MEETING_TRANSCRIPTION_MODELS"),
    setting("TARVIK_ONBOARDING_SLACK_EMAIL_DOMAIN"),
    setting("TARVIK_ONBOARDING_SLACK_JOIN_URL"),
    setting("TARVIK_ONBOARDING_SLACK_TEAM_ID"),
    setting("TARVIK_ONBOARDING_SLACK_TEAM_NAME"),
    setting("TARVIK_WHISPER_CLI_PATH"),
    setting("TARVIK_WHISPER_MAX_CONCURRENCY"),
    setting("TARVIK_WHISPER_MODEL_PATH"),
    setting("TARVIK_WHISPER_RUNTIME_DIR"),
    setting("TARVIK_WHISPER_THREADS"),
    setting("TARVIK_WHISPER_TIMEOUT_SECS"),
    setting("TARVIK_WORKSPACES_AUDIENCE"),
    setting("TARVIK_WORKSPACES_ISSUER"),
    setting("TARVIK_WORKSPACES_KERNEL_URL"),
    setting("WHISPER_THREADS"),
    setting("WORKFORCE_AUTH_BASE_URL"),
});

constexpr bool by_key(const RegistryEntry& a, const RegistryEntry& b) { return a.key < b.key; }
static_assert(std::is_sorted(registry.begin(), registry.end(), by_key), "the registry is kept ordered by key");
// Comparing neighbours is enough because the check above has proved the order, which puts equal
// keys side by side.
static_assert(std::adjacent_find(registry.begin(), registry.end(),
                                 [](const RegistryEntry& a, const RegistryEntry& b) { return a.key == b.key; }) ==
                  registry.end(),
              "each key is listed once");

}  // namespace

std::span<const RegistryEntry> key_registry() { return registry; }

const RegistryEntry* find_registry_entry(std::string_view key) {
  // The probe entry carries just a key, as by_key reads nothing else. A search for PATHS lands on
  // SLACK_AUTH_RELAY_ADMIN_TOKEN, the next key in order, and the equality test makes that null.
  const auto it = std::lower_bound(registry.begin(), registry.end(), RegistryEntry{.key = key}, by_key);
  return it != registry.end() && it->key == key ? &*it : nullptr;
}

}  // namespace tarvik::desktop::secrets
