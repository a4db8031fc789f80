#pragma once
// The state that a command family keeps across calls (live streams, trusted
// paths, a sign-in in flight, a launched process) lives in the family's own
// library as one FamilyState. The family registers it when the router is
// built; its bodies reach it through CommandContext::family<T>(), and its
// shut-down step runs once at exit, newest registration first.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tarvik::desktop {

// Tests reach inside family states through it.
struct FamilyTestAccess;

class FamilyState {
 public:
  virtual ~FamilyState() = default;
  // Runs once at exit, after new calls are refused and the exit token has
  // fired. Bodies still finishing may use the state after it: it must then
  // refuse new work rather than break.
  virtual void shut_down() {}
};

// The registered states. Registration happens while the router is built,
// before any call; after that the set is only read, from any thread.
class FamilyStates {
 public:
  FamilyStates() = default;
  FamilyStates(const FamilyStates&) = delete;
  FamilyStates& operator=(const FamilyStates&) = delete;
  ~FamilyStates() {
    // Newest first, as they were shut down.
    while (!states_.empty()) states_.pop_back();
  }

  // The state of type T, made from `args` on its first registration; two
  // families that share a state register it once.
  template <class T, class... Args>
  T& ensure(Args&&... args) {
    if (T* existing = find<T>()) return *existing;
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    T& state = *made;
    states_.emplace_back(typeid(T), std::move(made));
    return state;
  }

  template <class T>
  T* find() const {
    for (const auto& [type, state] : states_)
      if (type == typeid(T)) return static_cast<T*>(state.get());
    return nullptr;
  }

  // A family's bodies run only with its state registered: its absence is a
  // wiring fault of the program, not a condition to report.
  template <class T>
  T& get() const {
    T* state = find<T>();
    if (state == nullptr) {
      std::fprintf(stderr, "[tarvik-brenvic] the command family state %s is not registered\n", typeid(T).name());
      std::abort();
    }
    return *state;
  }

  // Every shut-down step once, newest registration first.
  void shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    for (auto it = states_.rbegin(); it != states_.rend(); ++it) it->second->shut_down();
  }

 private:
  std::vector<std::pair<std::type_index, std::unique_ptr<FamilyState>>> states_;
  bool shut_down_ = false;
};

}  // namespace tarvik::desktop
