/*
 * Holds one process-wide set of switches and records through which tests steer and observe the
 * library. The functions in testing write or read that state from the test side, and
 * take_submission_failure consumes the armed failure. Strings and lists are guarded by the mutex,
 * while plain flags and counters are atomics.
 */
#include "gpu-context/testing.hpp"

#include "testing_state.hpp"

namespace tandrel::gpu {
namespace seams {
State& state() {
    // Never destroyed: device teardown at process exit may still report through it.
    static State* s = new State();
    return *s;
}

// Armed with 2, the counter goes 2, 1, 0, -1: two calls return nothing, the third returns the
// result, and later ones see a negative count. The unlocked first read keeps the unarmed case off
// the mutex; the count is read again under the lock because another thread may have used it up.
std::optional<vk::Result> take_submission_failure() {
    auto& s = state();
    if (s.submissions_before_failure.load() < 0) return std::nullopt;
    std::lock_guard lock(s.mutex);
    const std::int64_t left = s.submissions_before_failure.load();
    if (left < 0) return std::nullopt;
    s.submissions_before_failure.store(left - 1);
    if (left > 0) return std::nullopt;
    return static_cast<vk::Result>(s.submission_failure.load());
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

void fail_submission(std::optional<std::uint32_t> after, vk::Result result) {
    auto& s = seams::state();
    std::lock_guard lock(s.mutex);
    s.submission_failure.store(static_cast<std::int32_t>(result));
    s.submissions_before_failure.store(after ? static_cast<std::int64_t>(*after) : -1);
}

}  // namespace testing
}  // namespace tandrel::gpu
