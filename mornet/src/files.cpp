/*
 * Reads whole files into memory and replaces files through a temporary in the same directory. Both
 * directions hand I/O failures back as the system's message text. A write first follows symbolic
 * links so that the link itself survives, then writes, flushes and closes the temporary, copies
 * the old permissions and renames it over the target. Until that rename the old file is untouched,
 * and a failure along the way removes the temporary.
 */
#include "mornet/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace mornet::files {
namespace fs = std::filesystem;

namespace {

std::string reason(const std::error_code& ec) { return ec.message(); }
// Must be called before anything else that can change errno.
std::string errno_reason() { return std::error_code(errno, std::generic_category()).message(); }

// Follows a chain of symbolic links to the file they name (at most 40 steps, like the system).
fs::path resolve_links(fs::path p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so the loop ends at the first path that is not a
    // link, including one that does not exist yet.
    for (int i = 0; i < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        fs::path next = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative link counts from the directory that holds it: /a/link naming ../b/f becomes
        // /a/../b/f.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

// Staying in the target's directory keeps the later rename within one directory. The process id
// separates processes and the counter separates calls within one; the random part helps when a
// process id is reused.
fs::path temporary_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto name = "." + target.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                std::to_string(counter++) + "-" + std::to_string(rd() & 0xFFFFFF);
    return target.parent_path() / name;
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> read(const fs::path& path) {
    std::FILE* f = nullptr;
#ifdef _WIN32
    f = _wfopen(path.c_str(), L"rb");
#else
    f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) return tl::unexpected(errno_reason());
    std::vector<std::uint8_t> out;
    std::uint8_t buf[1 << 16];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        out.insert(out.end(), buf, buf + n);
        // A short count means either the end or an error, and ferror tells which. The bytes were
        // appended before this test, so the last partial block is kept. A file of exactly 65536
        // bytes takes a second read that returns 0.
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                // Taken before fclose, which may overwrite errno.
                auto why = errno_reason();
                std::fclose(f);
                return tl::unexpected(why);
            }
            break;
        }
    }
    std::fclose(f);
    return out;
}

tl::expected<void, std::string> write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const fs::path target = resolve_links(path);
    const fs::path temp = temporary_beside(target);
    std::error_code ec;

    std::FILE* f = nullptr;
#ifdef _WIN32
    f = _wfopen(temp.c_str(), L"wb");
#else
    f = std::fopen(temp.c_str(), "wb");
#endif
    if (!f) return tl::unexpected(errno_reason());
    // Closes the stream only if it is still open, so f has to be null once fclose has been called.
    // The reason is built before this runs, so the cleanup can't change it.
    auto fail = [&](std::string why) -> tl::expected<void, std::string> {
        if (f) std::fclose(f);
        std::error_code ignored;
        fs::remove(temp, ignored);
        return tl::unexpected(std::move(why));
    };
    // An empty span may have a null data pointer, so fwrite is skipped and an empty file results.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return fail(errno_reason());
    // Moves the buffered bytes to the system first; fsync below would not see them otherwise.
    if (std::fflush(f) != 0) return fail(errno_reason());
#ifndef _WIN32
    // EINVAL is let through because it means the file does not support syncing.
    if (fsync(fileno(f)) != 0 && errno != EINVAL) return fail(errno_reason());
#endif
    if (std::fclose(f) != 0) {
        // The stream is gone even when fclose fails, so fail must not close it again.
        f = nullptr;
        return fail(errno_reason());
    }
    f = nullptr;

    // Keep the permissions of the file being replaced.
    auto st = fs::status(target, ec);
    if (!ec && fs::exists(st)) {
        fs::permissions(temp, st.permissions(), fs::perm_options::replace, ec);
        // Copying permissions is best effort: a failure here does not stop the replacement.
        ec.clear();
    }
    fs::rename(temp, target, ec);
    if (ec) return fail(reason(ec));
    return {};
}

tl::expected<void, std::string> write_atomically(const fs::path& path, std::string_view text) {
    return write_atomically(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                                 text.size()));
}

}  // namespace mornet::files
