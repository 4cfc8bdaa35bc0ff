/*
 * Reports a failed index check by throwing InvariantError, with text such as "planes: index 7 but
 * length 5".
 */
#include "mornet/invariant.hpp"

#include <fmt/format.h>

namespace mornet {

void ensure_failed_index(std::uint64_t index, std::uint64_t length, const char* what) {
    throw InvariantError(fmt::format("{}: index {} but length {}", what, index, length));
}

}  // namespace mornet
