#pragma once
// PAK archives: the directory of a packed folder and views of its entries' bytes. A `Pak` borrows
// the file's bytes and lives no longer than that buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace mornet::pak {

struct PakEntry {
    std::string name;  // as stored
    std::string key;   // normalise_name(name)
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Pak {
    std::vector<PakEntry> entries;       // directory order
    std::span<const std::uint8_t> bytes; // the whole file, borrowed

    // The bytes of the first entry whose key equals the normalised `name`; none when there is no
    // such entry or its bytes lie outside the file.
    std::optional<std::span<const std::uint8_t>> read_file(std::string_view name) const;
};

struct PakError {
    enum class Kind : std::uint8_t { NotPak, Truncated };
    Kind kind = Kind::NotPak;
    std::uint64_t offset = 0, wanted = 0, size = 0;  // Truncated

    std::string text() const;
};

tl::expected<Pak, PakError> read(std::span<const std::uint8_t> bytes);

// ASCII capitals to small letters, then backslashes to slashes; nothing else changes.
std::string normalise_name(std::string_view name);

}  // namespace mornet::pak
