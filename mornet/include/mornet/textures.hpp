#pragma once
// Where a level's art lies: the folders and files searched for it, the map's own "wad" key and
// where its entries lie on disk, and the compiler's ordered list of WAD and PAK files.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mornet::textures {

// Candidate folders and explicit files, in search order.
struct SearchFolders {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

// The art entries that are folders or regular files, then the level's folder and up to three
// folders above it (each with its "id1", "wads", "wad" and "textures" subfolders), then the
// installations of the machine.
SearchFolders search_folders(const std::filesystem::path& level, std::span<const std::filesystem::path> art);
// The same with the installation folders given.
SearchFolders search_folders(const std::filesystem::path& level, std::span<const std::filesystem::path> art,
                             std::span<const std::filesystem::path> installs);

// The entries of the worldspawn "wad" key, split at ';', trimmed, empty ones dropped.
std::vector<std::string> wad_key(const std::filesystem::path& level);

// Wad key entries found as files (normalised) and the texts of those that are not there.
struct ResolvedWadKey {
    std::vector<std::filesystem::path> found;
    std::vector<std::string> missing;
};
ResolvedWadKey resolve_wad_key(const std::filesystem::path& level, std::span<const std::string> entries);

// The compiler's list: explicit files, then the wad key's files, then every .wad and .pak of
// the candidate folders (each folder's entries in file-name byte order), each path once.
std::vector<std::filesystem::path> find_wads(const std::filesystem::path& level,
                                             std::span<const std::filesystem::path> art);
std::vector<std::filesystem::path> find_wads(const std::filesystem::path& level,
                                             std::span<const std::filesystem::path> art,
                                             std::span<const std::filesystem::path> installs);

// A wad key entry as a path of this system: on systems other than Windows a backslash separates
// folders too (keys are usually written on Windows).
std::filesystem::path wad_entry_path(std::string_view entry);
// Whether an entry names a drive ("C:/..." or "C:\..."): absolute on Windows, and nowhere to be
// found elsewhere.
bool has_drive_letter(std::string_view entry);

// Lexical normalisation: "." components dropped, ".." removes the preceding ordinary component
// and stays when there is none.
std::filesystem::path normalise(const std::filesystem::path& p);

// The regular files and folders (links followed) of a folder, sorted by file name bytes; none
// when the folder cannot be listed. Devices, pipes and sockets are left out, whatever their name.
std::vector<std::filesystem::path> list_entries(const std::filesystem::path& folder);

}  // namespace mornet::textures
