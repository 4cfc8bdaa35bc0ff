#include "gpu-context/testing.hpp"

#include "testing_state.hpp"

namespace tandrel::gpu {
namespace seams {
State& state() {
    // Never destroyed: device teardown at process exit may still report through it.
    static State* s = new State();
    return *s;
}
}  // namespace seams

namespace testing {

void set_loader_file_name(std::optional<std::string> file_name) {
    std::lock_guard lock(seams::state().mutex);
    seams::state().loader_file_name = std::move(file_name);
}
std::uint32_t loader_load_attempts() { return seams::state().load_attempts.load(); }

void record_validation_messages(bool on) { seams::state().record_validation = on; }
std::vector<std::string> validation_errors() {
    std::lock_guard lock(seams::state().mutex);
    return seams::state().validation_errors;
}
void clear_validation_errors() {
    std::lock_guard lock(seams::state().mutex);
    seams::state().validation_errors.clear();
}

void echo_validation_messages(bool on) { seams::state().echo_validation = on; }

void capture_dispatch_logs(bool on) { seams::state().capture_dispatch_logs = on; }
std::vector<std::vector<CommandRecord>> take_dispatch_logs() {
    std::lock_guard lock(seams::state().mutex);
    return std::exchange(seams::state().dispatch_logs, {});
}

}  // namespace testing
}  // namespace tandrel::gpu
