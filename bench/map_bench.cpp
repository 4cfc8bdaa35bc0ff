// Parses a .map file (by default the largest corpus map, e2m4.map) several times and reports the
// time per parse and the peak memory: the heap bytes live at once during a parse (counted here)
// and the process's peak resident set.
//
//   map_bench [path.map] [runs]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "mornet/map.hpp"

#include "peak_memory.hpp"

namespace {

// live is the sum of the requested sizes not yet freed, without the headers; peak is the highest
// live value since main last reset it.
std::atomic<std::size_t> live{0}, peak{0};

// Every allocation carries its size in front of it, so frees can be counted.
constexpr std::size_t header = alignof(std::max_align_t);

// With a 16-byte header, a request for 100 bytes takes 116 from malloc, stores 100 at the front
// and returns the address 16 bytes in. An offset equal to the strictest fundamental alignment
// keeps the returned pointer as well aligned as malloc's own.
void* counted_alloc(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + header));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    // fetch_add returns the value before the addition, so n is added again to get the total this
    // allocation produced.
    auto now = live.fetch_add(n) + n;
    auto old = peak.load();
    // A failed exchange reloads old with the current peak. The loop ends once this total is stored
    // or another thread has recorded one at least as high, so peak never drops here.
    while (now > old && !peak.compare_exchange_weak(old, now)) {
    }
    return p + header;
}
void counted_free(void* q) {
    // Deleting null is legal, and there is no header in front of it to read.
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - header;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(p));
    std::free(p);
}


}  // namespace

// Each form of new and delete must go through this pair. The pointer handed out is not the one
// malloc returned, so passing it straight to free would be invalid.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

int main(int argc, char** argv) {
    std::filesystem::path path;
    if (argc > 1) {
        path = argv[1];
    } else {
        std::filesystem::path corpus = std::getenv("TANDREL_CORPUS") ? std::getenv("TANDREL_CORPUS")
                                                                      : std::filesystem::path(TANDREL_SOURCE_DIR) / ".." / "shared" / "corpus";
        path = corpus / "lq-2023-12-08/lq1/maps/src/e2/e2m4.map";
    }
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    std::string text;
    {
        // The inner scope destroys the stream and its buffer, a second copy of the text, before
        // the baseline is taken.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "map_bench: cannot read %s\n", path.string().c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }

    std::vector<double> times;
    std::size_t brushes = 0, faces = 0, heap_peak = 0;
    for (int r = 0; r < runs; ++r) {
        // The baseline holds the text and whatever else is already live. Peak is reset to it, so
        // the difference below belongs to the parse alone: 40 MiB before and a peak of 130 MiB
        // give 90 MiB.
        const std::size_t before = live.load();
        peak.store(before);
        auto t0 = std::chrono::steady_clock::now();
        auto m = mornet::map::parse_map(text);
        auto t1 = std::chrono::steady_clock::now();
        if (!m) {
            std::fprintf(stderr, "map_bench: %s: %s\n", path.string().c_str(), m.error().text().c_str());
            return 1;
        }
        heap_peak = std::max(heap_peak, peak.load() - before);
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Reset in each run, so the report shows the counts of one parse and not the sum over all
        // runs.
        brushes = faces = 0;
        for (auto& e : m->entities) {
            brushes += e.brushes.size();
            for (auto& b : e.brushes) faces += b.faces.size();
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("map_bench: %s (%.1f MiB, %zu brushes, %zu faces)\n", path.filename().string().c_str(),
                double(text.size()) / 1048576.0, brushes, faces);
    // The sort above makes the first and last entries the minimum and maximum. For 10 runs the
    // median is index 5, the upper of the two middle values.
    std::printf("  parse  min %.2f ms  median %.2f ms  max %.2f ms  (%d runs)\n", times.front(),
                times[times.size() / 2], times.back(), runs);
    std::printf("  heap peak during a parse %.1f MiB; process peak resident %.1f MiB\n",
                double(heap_peak) / 1048576.0, bench::peak_rss_mib());
    return 0;
}
