// Reads and rewrites a level (by default the largest corpus level, lq-bsp2/lq1m1.bsp) and reports
// the time of each step and the heap bytes that reading allocates beyond the input buffer,
// counted by a replacement of the global allocation functions. The goal: at most 3x the file.
//
//   bsp_bench [level.bsp] [repeats]

#include "mornet/bsp.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {
// Both counters only grow, since frees are not subtracted. A difference between two readings is
// therefore the total requested in between, not the amount live at once.
std::atomic<std::uint64_t> allocated_bytes{0};
std::atomic<std::uint64_t> allocation_count{0};

// Relaxed order is enough because the counters are plain totals that guard no other data. A
// request for 0 bytes asks malloc for 1, since operator new must return a non-null pointer and
// malloc(0) may return null.
void* counted(std::size_t n) {
    allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

// These replace the allocation functions for the whole program. Memory from malloc must go back
// through free, so the new and delete forms have to change together.
void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path path = argc > 1 ? fs::path(argv[1])
                             : fs::path(TANDREL_SOURCE_DIR) / ".." / "shared" / "corpus" / "lq-bsp2" / "lq1m1.bsp";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "bsp_bench: cannot open %s\n", path.string().c_str());
        return 1;
    }
    const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in), {});

    // Heap bytes of one read, beyond the input buffer.
    const auto before = allocated_bytes.load(), count_before = allocation_count.load();
    // This read is made apart from the timed ones so that its allocations can be counted. Its
    // level also supplies the format name for the report.
    auto level = mornet::bsp::read(file);
    // The counters are read straight after the call, before error handling or printing can
    // allocate and be counted too.
    const auto read_bytes = allocated_bytes.load() - before, read_count = allocation_count.load() - count_before;
    if (!level) {
        std::fprintf(stderr, "bsp_bench: %s\n", level.error().message().c_str());
        return 1;
    }

    double t_read = 1e30, t_write = 1e30, t_encode = 1e30;
    bool identical = true;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        // The level and both images live until the end of the pass, so freeing them falls outside
        // all three times.
        auto l = mornet::bsp::read(file);
        t_read = std::min(t_read, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        // The first image is written from the level just as it was read; the second, below, is
        // written after encode_lumps, and its time covers both calls.
        auto image = mornet::bsp::write(*l);
        t_write = std::min(t_write, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        l->encode_lumps();
        auto image2 = mornet::bsp::write(*l);
        t_encode = std::min(t_encode, seconds_since(t0));
        // One differing image in any pass keeps this false to the end. The comparisons come after
        // the last clock reading, so they cost no measured time.
        identical = identical && image == file && image2 == file;
    }

    std::printf("level            %s (%s, %zu bytes)\n", path.filename().string().c_str(),
                level->bsp2 ? "BSP2" : "BSP29", file.size());
    std::printf("read             %8.3f ms (best of %d)\n", t_read * 1e3, repeats);
    std::printf("write            %8.3f ms\n", t_write * 1e3);
    std::printf("encode + write   %8.3f ms\n", t_encode * 1e3);
    std::printf("read allocates   %llu bytes in %llu allocations = %.2fx the file (goal <= 3x)\n",
                static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(read_count),
                static_cast<double>(read_bytes) / static_cast<double>(file.size()));
    std::printf("rewrite          %s\n", identical ? "identical" : "DIFFERS");
    // The exit status makes the program usable as a check: 0 needs every rewrite identical and the
    // read within the goal. For a file of 1000 bytes, 3000 allocated bytes pass and 3001 fail.
    return identical && read_bytes <= 3 * file.size() ? 0 : 1;
}
