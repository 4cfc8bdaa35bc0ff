#pragma once
// Where tests find the shared real-world data: `../shared/corpus/` beside the repository, or the
// folder named by TANDREL_CORPUS. Tests that need it skip with a message when it is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline std::optional<std::filesystem::path> corpus_dir() {
    if (const char* env = std::getenv("TANDREL_CORPUS"); env && *env) {
        std::filesystem::path p(env);
        if (std::filesystem::is_directory(p)) return p;
        return std::nullopt;
    }
    std::filesystem::path p = std::filesystem::path(TANDREL_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return std::filesystem::weakly_canonical(p, ec);
    return std::nullopt;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// All files below `root` whose extension (lower-cased) is `ext`, sorted by path.
inline std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& root,
                                                               const std::string& ext) {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        auto x = e.path().extension().string();
        for (auto& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (x == ext) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A scratch folder removed when the test ends.
class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            path_ = base / ("tandrel-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" + std::to_string(i));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport

#define REQUIRE_CORPUS(var)                                                              \
    auto var##_opt = ::testsupport::corpus_dir();                                        \
    if (!var##_opt) GTEST_SKIP() << "shared corpus not found (../shared/corpus); skipped"; \
    const std::filesystem::path var = *var##_opt
