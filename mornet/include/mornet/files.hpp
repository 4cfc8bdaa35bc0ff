#pragma once
// Whole-file reads and safe writes. A write goes to a temporary file in the target's folder and
// is renamed over the target, so a failed write (a full disk) never destroys the file that was
// there. The target keeps its permissions, and a symlinked target is written through (the link
// stays a link).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace mornet::files {

// The whole file, or the system's reason as text ("No such file or directory").
tl::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& path);

// Replaces `path` with `bytes`; on failure the target is unchanged, no temporary file is left,
// and the error is the system's reason as text.
tl::expected<void, std::string> write_atomically(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes);
tl::expected<void, std::string> write_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace mornet::files
