#include "mornet/pool.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

namespace mornet::cli {
namespace {

std::mutex pool_lock;
// Kept alive for the rest of the process: the limit holds as long as the control exists.
std::unique_ptr<oneapi::tbb::global_control> pool_limit;

}  // namespace

tl::expected<void, std::string> init_threads(std::optional<std::uint64_t> threads) {
    if (!threads || *threads == 0) return {};
    const std::uint64_t n = *threads;
    std::lock_guard g(pool_lock);
    if (pool_limit) return tl::unexpected(fmt::format("could not set -threads {}: the worker pool is already sized", n));
    try {
        auto limit = std::make_unique<oneapi::tbb::global_control>(
            oneapi::tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n));
        // Start the workers now, before any work, so a failure shows here and not in the compile.
        oneapi::tbb::task_arena arena;
        arena.initialize();
        pool_limit = std::move(limit);
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("could not set -threads {}: {}", n, e.what()));
    }
    return {};
}

std::uint64_t pool_size() {
    return oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
}

}  // namespace mornet::cli
