#pragma once
// The state behind the test seams, read by the modules that honour them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpu-context/dispatch.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu::seams {

struct State {
    std::mutex mutex;
    std::optional<std::string> loader_file_name;
    std::atomic<std::uint32_t> load_attempts{0};
    std::atomic<bool> record_validation{false};
    std::atomic<bool> echo_validation{true};
    std::vector<std::string> validation_errors;
    std::atomic<bool> capture_dispatch_logs{false};
    std::vector<std::vector<CommandRecord>> dispatch_logs;
    // Submissions still let through before the refused one; negative: none is refused.
    std::atomic<std::int64_t> submissions_before_failure{-1};
    std::atomic<std::int32_t> submission_failure{0};
};
State& state();

// The result the next submission is refused with, when the seam asks for one.
std::optional<vk::Result> take_submission_failure();

}  // namespace tandrel::gpu::seams
