#include "desktop/meeting_notes_workers/completion_seam.h"

#include <mutex>
#include <utility>

#include "desktop/meeting_completion/completion_clients.h"

namespace tarvik::desktop::meeting_notes_workers {

namespace {

template <class Factory>
struct FactoryHook {
  std::mutex mutex;
  Factory factory;

  void set(Factory replacement) {
    const std::lock_guard lock(mutex);
    factory = std::move(replacement);
  }
  Factory get() {
    const std::lock_guard lock(mutex);
    return factory;
  }
};

FactoryHook<NotesCompletionClientFactory>& notes_factory() {
  static FactoryHook<NotesCompletionClientFactory> hook;
  return hook;
}

FactoryHook<RollingSummaryCompletionClientFactory>& rolling_summary_factory() {
  static FactoryHook<RollingSummaryCompletionClientFactory> hook;
  return hook;
}

}  // namespace

void set_notes_completion_client_factory(NotesCompletionClientFactory factory) {
  notes_factory().set(std::move(factory));
}

void set_rolling_summary_completion_client_factory(RollingSummaryCompletionClientFactory factory) {
  rolling_summary_factory().set(std::move(factory));
}

std::unique_ptr<NotesCompletionClient> make_notes_completion_client() {
  if (const NotesCompletionClientFactory factory = notes_factory().get()) return factory();
  return std::make_unique<meeting_completion::LiveMeetingNotesCompletionClient>();
}

std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client() {
  if (const RollingSummaryCompletionClientFactory factory = rolling_summary_factory().get()) return factory();
  return std::make_unique<meeting_completion::LiveMeetingRollingSummaryCompletionClient>();
}

}  // namespace tarvik::desktop::meeting_notes_workers
