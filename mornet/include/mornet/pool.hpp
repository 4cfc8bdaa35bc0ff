#pragma once
// The process-wide worker pool (oneTBB). Absent or 0 keeps the default of one worker per logical
// processor; n fixes the pool at n workers for the rest of the process. It can be sized once.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace mornet::cli {

// Fails with "could not set -threads {n}: {reason}" when the pool was already sized or cannot be.
tl::expected<void, std::string> init_threads(std::optional<std::uint64_t> threads);

// How many workers parallel work may use now.
std::uint64_t pool_size();

}  // namespace mornet::cli
