#pragma once
// Seams for tests. Shipped programs never call these; with none of them called the context
// behaves exactly as it does in a program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gpu-context/dispatch.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu::testing {

// The loader file `context::vulkan_library` opens (nullopt: the system's). Only matters while
// the library slot is empty, so tests of it run in a process of their own.
void set_loader_file_name(std::optional<std::string> file_name);
// How many times the library slot tried to load a loader.
std::uint32_t loader_load_attempts();

// When on before an instance is created, the instance also enables VK_EXT_debug_utils (when
// the loader offers it) and a messenger records every warning and error the validation layer
// reports (VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation), echoing it to standard output.
void record_validation_messages(bool on);
std::vector<std::string> validation_errors();
void clear_validation_errors();
// While off, recorded messages are not echoed (for a test that provokes one on purpose).
void echo_validation_messages(bool on);

// When on, every ComputeRecorder keeps its command records when it goes away.
void capture_dispatch_logs(bool on);
std::vector<std::vector<CommandRecord>> take_dispatch_logs();

// Lets `after` more queue submissions through, then refuses the next one with `result` (once,
// without calling the driver), as a driver that lost its device would. nullopt clears it.
void fail_submission(std::optional<std::uint32_t> after, vk::Result result = vk::Result::eErrorDeviceLost);

}  // namespace tandrel::gpu::testing
