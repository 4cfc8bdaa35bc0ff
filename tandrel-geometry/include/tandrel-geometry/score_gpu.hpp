#pragma once
// The GPU split planner's compiled kernels and per-build state: `GpuScorer` (the 33 pipelines,
// the buffers of one build, the optional timestamp pool), its process-wide cache and forks,
// and `ScorerError`, the one error type of the planner.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include <gpu-context/gpu.hpp>
#include <tandrel-geometry/pipelines.hpp>

namespace tandrel {

class ScorerError {
public:
    struct Shader { std::string text; };
    struct Vulkan { std::string text; };
    struct BatchTooLarge { std::uint64_t needs = 0; std::uint64_t allows = 0; };
    using Value = std::variant<Shader, Vulkan, BatchTooLarge>;

    ScorerError(Value v) : value_(std::move(v)) {}
    static ScorerError shader(std::string text) { return Value{Shader{std::move(text)}}; }
    static ScorerError vulkan(std::string text) { return Value{Vulkan{std::move(text)}}; }
    static ScorerError batch_too_large(std::uint64_t needs, std::uint64_t allows) {
        return Value{BatchTooLarge{needs, allows}};
    }
    // A failure of the Vulkan layer, as its text (after `what` and ": " when given).
    static ScorerError from(const gpu::GpuError& error, std::string_view what = {});

    const Value& value() const { return value_; }
    bool is_shader() const { return std::holds_alternative<Shader>(value_); }
    bool is_vulkan() const { return std::holds_alternative<Vulkan>(value_); }
    bool is_batch_too_large() const { return std::holds_alternative<BatchTooLarge>(value_); }
    // "compiling the GPU scoring shader: {}", "Vulkan: {}",
    // "batch needs {} bytes, device allows {} per storage buffer".
    std::string text() const;

private:
    Value value_;
};

template <class T>
using Scored = tl::expected<T, ScorerError>;

// A range of a GPU buffer bound to one binding: offset 0 and exactly the elements the kernels
// may index.
struct BufferView {
    std::shared_ptr<gpu::Buffer> buffer;
    std::uint64_t offset = 0;
    std::uint64_t range = 0;  // bytes
    explicit operator bool() const { return buffer != nullptr; }
};

// A scratch slot: a GPU buffer of 32-bit words and its capacity, or nothing.
struct ScratchBuffer {
    std::shared_ptr<gpu::Buffer> buffer;
    std::uint64_t capacity_words = 0;
};

// A resident table: the host copy of the table as last uploaded (its 32-bit values; floats
// compare as floats, words bit for bit) and the buffer made from it.
struct ResidentTable {
    std::vector<std::uint32_t> host;
    bool floating = false;
    std::shared_ptr<gpu::Buffer> buffer;
    std::uint64_t range = 0;
};

// Slots that one thread at a time may use: a second borrow while one is held is a broken
// invariant.
template <class T>
class Exclusive {
public:
    class Guard {
    public:
        explicit Guard(Exclusive& owner);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { owner_.borrowed_.store(false); }
        T& operator*() { return owner_.value_; }
        T* operator->() { return &owner_.value_; }

    private:
        Exclusive& owner_;
    };
    Guard borrow() { return Guard(*this); }
    bool borrowed() const { return borrowed_.load(); }

private:
    T value_{};
    std::atomic<bool> borrowed_{false};
};

inline constexpr std::size_t SCRATCH_SLOTS = 96;
inline constexpr std::size_t RESIDENT_SLOTS = 16;
// The next level's regions, live entries, facets and points.
inline constexpr std::uint32_t LEVEL_COUNTER_WORDS = 4;
inline constexpr std::uint32_t INDIRECT_COMMANDS = 74;
inline constexpr std::uint32_t TIMESTAMP_QUERIES = 12;

struct ScratchSlots {
    std::array<ScratchBuffer, SCRATCH_SLOTS> slots;
    // Buffers made since the last recording: zeroed on the device before any kernel reads them.
    std::vector<std::shared_ptr<gpu::Buffer>> unfilled;
};
using ResidentSlots = std::array<ResidentTable, RESIDENT_SLOTS>;

struct ScorerTimestamps {
    std::shared_ptr<gpu::TimestampPool> pool;
    float timestamp_period = 0.0f;  // nanoseconds per tick
};

class GpuScorer {
public:
    std::optional<ScorerTimestamps> timestamps;
    std::array<std::shared_ptr<const score_gpu::CompiledKernel>, score_gpu::KERNEL_COUNT> pipelines;
    std::unique_ptr<Exclusive<ScratchSlots>> scratch_slots = std::make_unique<Exclusive<ScratchSlots>>();
    std::unique_ptr<Exclusive<ResidentSlots>> resident_tables = std::make_unique<Exclusive<ResidentSlots>>();
    std::uint64_t level_set = 0;
    gpu::GpuContext context;
    std::shared_ptr<gpu::Buffer> level_counters;  // LEVEL_COUNTER_WORDS words, host-readable
    std::shared_ptr<gpu::Buffer> indirect;        // 74 dispatch commands
    // Clip jobs per batch within one level; 0 takes as many as one storage buffer holds (tests
    // lower it to run small levels in several batches).
    std::uint64_t clip_batch_jobs = 0;

    // A fork of the process-wide compiled scorer for the context's device, compiling one when
    // the cache holds none for that device.
    static Scored<GpuScorer> cached(gpu::GpuContext context);
    // Compiles the 33 pipelines and makes the scorer's own buffers and query pool.
    static Scored<GpuScorer> compile(gpu::GpuContext context);
    // A scorer for one more build: the same pipelines, its own buffers, slots and pool.
    static Scored<GpuScorer> fork(const GpuScorer& source);
    Scored<GpuScorer> fork() const { return fork(*this); }

    const score_gpu::CompiledKernel& kernel(score_gpu::Kernel k) const;
};

namespace score_gpu {

// How many times this process compiled the 33 pipelines (for tests of the cache).
std::uint64_t compile_count();

// A host-readable buffer of `words` 32-bit words, zeroed.
Scored<std::shared_ptr<gpu::Buffer>> counter_buffer(const gpu::GpuContext& context, std::uint32_t words);
// The indirect-argument table of `commands` dispatch commands, zeroed.
Scored<std::shared_ptr<gpu::Buffer>> indirect_buffer(const gpu::GpuContext& context, std::uint32_t commands);
// The 12-query timestamp pool, when the family has timestamps.
Scored<std::optional<ScorerTimestamps>> timestamp_pool(const std::shared_ptr<gpu::Device>& device,
                                                       std::uint32_t queue_family);

// Whether the device offers what the kernels declare: storage buffers per stage, local size,
// push-constant bytes. A shortfall names the limit and both values.
Scored<void> check_device_limits(const gpu::Device& device, const std::vector<const ModuleLayout*>& layouts);

// The largest byte size one storage-buffer binding (and its allocation) may have here.
std::uint64_t buffer_limit(const gpu::Device& device);

}  // namespace score_gpu
}  // namespace tandrel
