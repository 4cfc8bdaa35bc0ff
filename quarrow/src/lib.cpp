#include "quarrow/lib.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "mornet/args.hpp"

namespace quarrow::lib {
namespace {

std::string display(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::FILE* open_read(const std::filesystem::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"rb");
#else
    return std::fopen(p.c_str(), "rb");
#endif
}

// The whole file as text; the error is the system's (or the UTF-8 check's) text.
tl::expected<std::string, std::string> read_text(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return tl::unexpected(std::string("Is a directory"));
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_read(p), &std::fclose);
    if (!f) return tl::unexpected(std::error_code(errno, std::generic_category()).message());
    std::string text;
    char buf[1 << 16];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        text.append(buf, n);
        if (n < sizeof buf) break;
    }
    if (std::ferror(f.get())) return tl::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    if (!mornet::cli::valid_utf8(text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

std::filesystem::path output_path(const std::filesystem::path& path, const std::string& extension) {
    std::filesystem::path out = path;
    out.replace_extension(extension);
    return out;
}

std::optional<std::filesystem::path> log_path(const Options& options, const std::filesystem::path& map) {
    if (options.nolog) return std::nullopt;
    if (options.logfile) return std::filesystem::path(*options.logfile);
    if (options.log) return output_path(map, "log");
    return std::nullopt;
}

// Until the compile phases land this reads the map and stops: the driver replaces the body.
tl::expected<mornet::bsp::Bsp, std::string> compile_owned(const std::filesystem::path& map, const Options& options) {
    (void)options;
    const std::filesystem::path source = output_path(map, "map");
    auto text = read_text(source);
    if (!text) return tl::unexpected(fmt::format("cannot read {}: {}", display(source), text.error()));
    return tl::unexpected(fmt::format(
        "read {}, but this build cannot compile it yet: the compile phases after reading the map are not built, "
        "so nothing was written",
        display(source)));
}

}  // namespace quarrow::lib
