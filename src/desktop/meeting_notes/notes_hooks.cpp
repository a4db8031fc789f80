#include "desktop/meeting_notes/notes_hooks.h"

#include <mutex>
#include <utility>

namespace tarvik::desktop::meetings {

namespace {

// A copy is taken under the mutex and run outside it, so a starter may
// replace the hooks or take a while without holding others up.
template <class Starter>
struct Hook {
  std::mutex mutex;
  Starter starter;

  void set(Starter replacement) {
    const std::lock_guard lock(mutex);
    starter = std::move(replacement);
  }
  Starter get() {
    const std::lock_guard lock(mutex);
    return starter;
  }
};

Hook<RollingSummaryUpdateStarter>& rolling_summary_hook() {
  static Hook<RollingSummaryUpdateStarter> hook;
  return hook;
}

Hook<NotesGenerationStarter>& notes_hook() {
  static Hook<NotesGenerationStarter> hook;
  return hook;
}

}  // namespace

void set_rolling_summary_update_starter(RollingSummaryUpdateStarter starter) {
  rolling_summary_hook().set(std::move(starter));
}

void set_notes_generation_starter(NotesGenerationStarter starter) { notes_hook().set(std::move(starter)); }

Status spawn_meeting_capture_rolling_summary_update_for_target(const MeetingCaptureTranscriptionTarget& target,
                                                               bool final) {
  const RollingSummaryUpdateStarter starter = rolling_summary_hook().get();
  return starter ? starter(target, final) : ok();
}

Status spawn_meeting_capture_notes_generation_for_target(const MeetingCaptureTranscriptionTarget& target) {
  const NotesGenerationStarter starter = notes_hook().get();
  return starter ? starter(target) : ok();
}

}  // namespace tarvik::desktop::meetings
