#include "desktop/core/context/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "base/env.h"

namespace tarvik::desktop {

namespace {

thread_local std::string_view thread_name;

struct ContextJob {
  std::function<Result<ApplicationContext>()> build;
  std::optional<ApplicationContext> context;  // set only when `build` succeeded
};

void* run_context_job(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  thread_name = context_thread_name;
  pthread_setname_np(pthread_self(), std::string(context_thread_name.substr(0, 15)).c_str());
  try {
    Result<ApplicationContext> built = job->build();
    if (built) job->context = std::move(built).value();
  } catch (const std::bad_alloc&) {
    std::terminate();  // out of memory ends the process at once, with the runtime's report
  } catch (...) {
    // Nothing half-built escapes: the start-up sees no result.
  }
  return nullptr;
}

}  // namespace

std::string_view current_context_thread_name() { return thread_name; }

Result<ApplicationContext> run_on_context_thread(std::function<Result<ApplicationContext>()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return make_error(fmt::format("{}: {}", context_thread_failed_text, std::strerror(rc)));
  int rc = pthread_attr_setstacksize(&attributes, context_thread_stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attributes, run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return make_error(fmt::format("{}: {}", context_thread_failed_text, std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.context) return make_error(std::string(context_panicked_text));
  return std::move(*job.context);
}

Result<ApplicationContext> create_context_on_thread(EmbeddedAssetTable assets) {
  return run_on_context_thread(
      [assets = std::move(assets)]() mutable { return create_generated_context(std::move(assets)); });
}

void disable_transparency_for_headless_display(std::vector<WindowConfig>& windows, std::ostream& err) {
  if (!env_flag("TARVIK_BRENVIC_DISABLE_WEBKIT_HARDWARE_ACCELERATION") && !env_flag("TARVIK_QA_XVFB_ACTIVE")) return;
  bool any_transparent = false;
  for (WindowConfig& window : windows) {
    any_transparent = any_transparent || window.transparent;
    window.transparent = false;
  }
  if (any_transparent) err << "[tarvik-brenvic] disabled transparent windows for headless QA display\n" << std::flush;
}

}  // namespace tarvik::desktop
