#pragma once
// The corpus of the side-by-side codec benchmark: chat action execution
// views drawn from a fixed seed, as the control plane lists them. Kept
// apart from the benchmark so other measurements can read the same views.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "desktop/core/chat_contract/actions.h"

namespace tarvik::bench {

inline constexpr std::uint64_t action_executions_seed = 20251219;
// The 1x corpus: its compact text is about 7.45 MB.
inline constexpr std::size_t action_executions_count = 20'000;

// `count` views drawn from `seed`. One view's draws never depend on the
// count, so a shorter corpus is the start of a longer one.
std::vector<desktop::chat_contract::ChatActionExecutionView> make_action_executions(
    std::size_t count, std::uint64_t seed = action_executions_seed);

}  // namespace tarvik::bench
