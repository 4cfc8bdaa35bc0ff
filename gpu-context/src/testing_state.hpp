#pragma once
// The state behind the test seams, read by the modules that honour them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpu-context/dispatch.hpp"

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
};
State& state();

}  // namespace tandrel::gpu::seams
