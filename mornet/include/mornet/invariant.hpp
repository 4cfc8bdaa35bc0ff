#pragma once
// Broken internal invariants. A broken invariant is a bug, not bad input: it throws
// `InvariantError`, whose message names what broke, and is caught only where a thread or a
// load ends (the hull joins, the viewer's loader). Index checks stay on in release builds.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mornet {

class InvariantError : public std::logic_error {
public:
    explicit InvariantError(const std::string& what) : std::logic_error(what) {}
};

// Throws InvariantError with `what` unless `condition` holds.
inline void ensure(bool condition, const char* what) {
    if (!condition) throw InvariantError(what);
}
void ensure_failed_index(std::uint64_t index, std::uint64_t length, const char* what);

// Checked element access: an index past the end is a broken invariant naming both numbers.
template <class V>
auto at(V& v, std::uint64_t index, const char* what = "index out of range") -> decltype(v[0]) {
    if (index >= static_cast<std::uint64_t>(v.size())) ensure_failed_index(index, v.size(), what);
    return v[static_cast<std::size_t>(index)];
}

}  // namespace mornet
