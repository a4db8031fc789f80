/*
 * Turns chat-completion requests and their outcomes into redacted JSON log files. The request log
 * and the outcome log carry the same request id, which is what ties the two files together; the
 * outcome passes through a guard that lets one result through. Both build a JSON object and hand
 * it to write_json_log_file, which serializes it on the caller's thread and leaves the disk work
 * to a detached one. A process-wide count of running writers, raised before a thread starts and
 * lowered when it ends, is what wait_for_llm_log_writes watches.
 */
#include "desktop/core/llm/llm_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/env.h"
#include "base/text.h"
#include "base/uuid.h"
#include "desktop/core/common/paths.h"
#include "platform/files.h"
#include "platform/log.h"

namespace tarvik::desktop::llm {

namespace fs = std::filesystem;
namespace log = platform::log;

namespace {

// Log writers still running. Never destroyed: a detached writer may still
// finish while the process exits.
struct PendingWrites {
  // Guards count; drained is signalled and waited on under it.
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  // Only the step to zero is signalled, because the one condition waited for is an empty count.
  // Each add() must be paired with exactly one done(), or the unsigned count would never settle at
  // zero again.
  void done() {
    std::lock_guard lock(mutex);
    if (--count == 0) drained.notify_all();
  }
};

PendingWrites& pending_writes() {
  static auto* writes = new PendingWrites;
  return *writes;
}

json::Value redacted_marker() { return json::Value::object({{"redacted", true}}); }

// Gives one summary per element, so a log still shows how many details there were and of which
// kinds: [{"type":"a","text":"b"}] becomes [{"redacted":true,"type":"a"}].
json::Value redacted_details(const json::Value& details) {
  if (!details.is_array()) return redacted_marker();
  json::Array summaries;
  summaries.reserve(details.as_array().size());
  for (const json::Value& detail : details.as_array()) summaries.push_back(redacted_summary(detail));
  return json::Value(std::move(summaries));
}

std::string new_random_response_id() { return "res_" + Uuid::new_v4().to_string(); }

// "/" is not in the set, so a sanitized id stays a single path component.
bool is_kept_in_file_id(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Interrupted by a signal before any byte was taken, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::strerror(errno));
    // write may accept fewer bytes than offered: if 5000 of 8000 are taken, the loop goes on with
    // the last 3000.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

void remove_quietly(const fs::path& file) { ::unlink(file.c_str()); }

void write_log_content(std::string file_name, json::Object members) {
  write_json_log_file(std::move(file_name), json::Value(std::move(members)));
}

}  // namespace

bool llm_logs_enabled() { return env_raw("TARVIK_CHAT_SESSION_LOGS") == "1"; }

bool raw_reasoning_logs() {
  const std::optional<std::string> value = env_raw("TARVIK_LLM_REASONING_RAW_LOGS");
  if (!value) return false;
  const std::string lowered = ascii_lowercase(*value);
  return lowered == "1" || lowered == "true";
}

std::string sanitize_file_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (const char c : id) {
    // For "é/1", the bytes C3 A9 2F 31, C3 gives "_", A9 is skipped here, "/" gives "_" and "1"
    // stays: "__1".
    if (is_utf8_continuation(c)) continue;  // part of the character already replaced
    out.push_back(is_kept_in_file_id(c) ? c : '_');
  }
  return out;
}

std::string response_id_for_provider(std::string_view provider_id) {
  const std::string sanitized = sanitize_file_id(provider_id);
  return "res_" + (sanitized.empty() ? std::string("unknown") : sanitized);
}

// Builds a redacted copy recursively and leaves the input untouched. Members are matched by name
// before their value is looked at, so the "reasoning" settings object of a request is replaced
// just like the reasoning text of a message.
json::Value redact_reasoning_fields(const json::Value& value) {
  if (value.is_array()) {
    json::Array elements;
    elements.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) elements.push_back(redact_reasoning_fields(element));
    return json::Value(std::move(elements));
  }
  if (!value.is_object()) return value;
  json::Object members;
  members.reserve(value.as_object().size());
  for (const auto& [key, member] : value.as_object()) {
    if (key == "reasoning")
      members.emplace_back(key, redacted_marker());
    else if (key == "reasoning_details")
      members.emplace_back(key, redacted_details(member));
    else
      members.emplace_back(key, redact_reasoning_fields(member));
  }
  return json::Value(std::move(members));
}

json::Value redacted_llm_value(const json::Value& value) {
  return raw_reasoning_logs() ? value : redact_reasoning_fields(value);
}

std::string_view log_kind_label(const LlmError& error) {
  switch (error.llm_kind()) {
    case LlmErrorKind::transport: return "libcurl";
    case LlmErrorKind::api_error: return "api_error";
    case LlmErrorKind::undecodable_error_body: return "json_deserialize";
    case LlmErrorKind::file_save: return "file_save_error";
    case LlmErrorKind::file_read: return "file_read_error";
    case LlmErrorKind::stream: return "stream_error";
    // A time-out shares the invalid_argument kind, so it has to be told apart by a second test.
    case LlmErrorKind::invalid_argument: return is_timeout_error(error) ? "timeout" : "invalid_argument";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return "invalid_argument";
}

void write_json_log_file(std::string file_name, const json::Value& content) {
  if (!llm_logs_enabled()) return;
  fs::path dir = paths::llm_logs_dir(paths::user_data_dir());
  // Serialized before the thread starts, since content is a reference that the detached writer
  // could outlive.
  std::string bytes = json::to_string_pretty(content);
  bytes.push_back('\n');
  PendingWrites& pending = pending_writes();
  // Counted before the thread exists; if the writer counted itself, a waiter could see zero while
  // a write was still about to start.
  pending.add();
  try {
    std::thread([dir = std::move(dir), file_name = std::move(file_name), bytes = std::move(bytes), &pending] {
      // An exception leaving a thread's function would terminate the process, so it ends here, and
      // done() below still runs.
      try {
        write_json_log_file_blocking(dir, file_name, bytes);
      } catch (const std::exception& e) {
        log::debug(log_target, "failed to write llm log file", {{"error", e.what()}});
      }
      pending.done();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread could not be started, so its body will never call done(); the count is taken back
    // here, or waiters would run into their time-out.
    pending.done();
    log::debug(log_target, "failed to start llm log writer", {{"error", e.what()}});
  }
}

void write_json_log_file_blocking(const fs::path& dir, const std::string& file_name, const std::string& bytes) {
  if (Status made = platform::create_private_directory(dir); !made) {
    log::debug(log_target, "failed to create llm log dir",
               {{"path", dir.string()}, {"error", made.error().message}});
    return;
  }
  const fs::path final_path = dir / file_name;
  // The temporary file lies in the same directory so that the rename stays within one file system.
  // The random part keeps two writers of the same final name from sharing a temporary file.
  const fs::path temp_path = dir / ("." + file_name + "." + Uuid::new_v4().to_string() + ".tmp");
  // O_EXCL refuses a path that already exists, and passing the mode at creation means the file
  // never exists with wider permissions.
  platform::UniqueFd fd(
      ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::private_file_mode));
  if (!fd) {
    log::debug(log_target, "failed to open temp llm log file",
               {{"path", temp_path.string()}, {"error", std::strerror(errno)}});
    return;
  }
  Status written = write_all(fd.get(), bytes);
  // Some write errors are reported only by close, so its result counts as part of the write.
  // release() gives up ownership first, which keeps the descriptor from being closed a second time
  // by fd.
  if (written && ::close(fd.release()) != 0) written = make_error(std::strerror(errno));
  if (!written) {
    log::debug(log_target, "failed to write llm log file",
               {{"path", temp_path.string()}, {"error", written.error().message}});
    remove_quietly(temp_path);
    return;
  }
  // The rename replaces an existing file of that name in one step, so a reader finds either the
  // old content or the complete new one.
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    log::debug(log_target, "failed to move llm log file into place",
               {{"from", temp_path.string()}, {"to", final_path.string()}, {"error", std::strerror(errno)}});
    remove_quietly(temp_path);
  }
}

void write_llm_request_log(const std::string& request_id, const LlmChatRequest& request) {
  // write_json_log_file makes the same test; asking here first spares converting and redacting the
  // whole request.
  if (!llm_logs_enabled()) return;
  write_log_content(request_id + ".log", {{"request", redacted_llm_value(to_json_value(request))},
                                          {"request_id", request_id}});
}

// Uses a random response id, as an LlmError carries no id from the provider. The switch is left to
// write_json_log_file.
void write_error_response_log(const std::string& request_id, std::string_view status, const LlmError& error) {
  const std::string response_id = new_random_response_id();
  write_log_content(response_id + ".log",
                    {{"error", json::Value::object({{"kind", log_kind_label(error)}, {"message", error.display_text()}})},
                     {"request_id", request_id},
                     {"response_id", response_id},
                     {"status", status}});
}

// Returns at once when nothing is pending. The mutex is released while waiting, so writers can
// still finish, and the predicate is checked again after every wake-up.
bool wait_for_llm_log_writes(std::chrono::milliseconds timeout) {
  PendingWrites& pending = pending_writes();
  std::unique_lock lock(pending.mutex);
  return pending.drained.wait_for(lock, timeout, [&] { return pending.count == 0; });
}

// The switch is sampled once, so turning logging on later does not wake this guard; turning it off
// still stops the write, because write_json_log_file asks again.
LoggedChatCompletionGuard::LoggedChatCompletionGuard(std::string request_id)
    : request_id_(std::move(request_id)), enabled_(llm_logs_enabled()) {}

// Destructors are noexcept by default, so an exception escaping while the entry is built would
// terminate the process.
LoggedChatCompletionGuard::~LoggedChatCompletionGuard() {
  if (!take_outcome()) return;
  try {
    const std::string response_id = new_random_response_id();
    write_log_content(response_id + ".log",
                      {{"request_id", request_id_}, {"response_id", response_id}, {"status", "dropped"}});
  } catch (const std::exception& e) {
    log::debug(log_target, "failed to write llm log file", {{"error", e.what()}});
  }
}

bool LoggedChatCompletionGuard::take_outcome() {
  if (finished_ || !enabled_) return false;
  // Set before the outcome is written, so if writing throws, the destructor does not add a
  // "dropped" entry for the same call. The flag is a plain bool: calls on one guard must not
  // overlap.
  finished_ = true;
  return true;
}

void LoggedChatCompletionGuard::finalize_llm_success(const LlmChatResponse& response) {
  if (!take_outcome()) return;
  const std::string response_id = response_id_for_provider(response.id);
  write_log_content(response_id + ".log", {{"request_id", request_id_},
                                           {"response", redacted_llm_value(to_json_value(response))},
                                           {"response_id", response_id},
                                           {"status", "success"}});
}

void LoggedChatCompletionGuard::finalize_error(std::string_view status, const LlmError& error) {
  if (!take_outcome()) return;
  write_error_response_log(request_id_, status, error);
}

}  // namespace tarvik::desktop::llm
