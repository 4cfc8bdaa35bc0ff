// Times the art decoders on the corpus: the texture set of a large map (every WAD it names,
// decoded through the palette), a compiled level's own textures on the worker pool, the twelve
// run-length TGA sky images and every alias model of the engine folder.
//
//   art_bench [corpus folder] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mornet/bsp.hpp"
#include "mornet/mdl.hpp"
#include "mornet/texture_set.hpp"
#include "targa/targa.hpp"

namespace fs = std::filesystem;
using namespace mornet;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a caller cannot tell a
// missing file from an empty one.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The extension is compared with its dot and with exact case. A folder that cannot be opened sets
// the error code and makes the iterator equal to the end, so the result is empty. The sort is
// needed because directory order is unspecified.
std::vector<fs::path> with_extension(const fs::path& folder, const char* ext) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the fastest run, the one least disturbed by other load. The first run that returns false
// ends the measurement with a "failed" line and no time. It expects at least one run, which main's
// clamp provides; with none, the start value of best would be printed.
void time(const char* what, int runs, const std::function<bool()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::printf("%-28s failed\n", what);
            return;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%-28s %9.3f ms (best of %d)\n", what, best * 1e3, runs);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(TANDREL_SOURCE_DIR) / ".." / "shared" / "corpus";
    // atoi gives 0 for text that is no number, so such an argument means one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::is_directory(corpus)) {
        std::printf("corpus not found at %s\n", corpus.string().c_str());
        return 1;
    }

    const fs::path level = corpus / "lq-2023-12-08/lq1/maps/src/e1/e1m3.map";
    const std::vector<fs::path> art = {corpus / "lq-2023-12-08/texture-wads", corpus / "lq-2023-12-08/gfx"};
    // The sources are chosen once, outside the clock, so the next line times only their loading.
    const auto choice = textures::choose_sources(level, art, std::vector<fs::path>{});
    // The loaded set is a temporary that dies inside the lambda, so the time includes freeing it.
    time("texture set (e1m3, 8 wads)", runs, [&] { return textures::load_sources(choice.sources).has_value(); });

    const auto palette = palette::Palette::parse(read_file(corpus / "lq-2023-12-08/gfx/palette.lmp"));
    const auto bsp = bsp::read(read_file(corpus / "lq-bsp2/lq1m1.bsp"));
    // If either the palette or the level fails to parse, this measurement is left out of the
    // report and the rest still run.
    if (palette && bsp)
        time("level textures (lq1m1)", runs,
             [&] { return textures::level_textures(*bsp, *palette, std::nullopt).has_value(); });

    // The images are held in memory before timing starts, so disk access is not measured.
    std::vector<std::vector<std::uint8_t>> skies;
    for (auto& p : with_extension(corpus / "lq-2020-03/gfx/env", ".tga")) skies.push_back(read_file(p));
    // One run decodes all loaded images, and the first that fails to decode fails the measurement.
    // The 12 is fixed text; the loop takes whatever the folder held.
    time("12 RLE sky images", runs, [&] {
        for (auto& s : skies)
            if (!targa::decode(s)) return false;
        return true;
    });

    std::vector<std::vector<std::uint8_t>> models;
    for (auto& p : with_extension(corpus / "engine-base/id1/progs", ".mdl")) models.push_back(read_file(p));
    time("alias models (engine-base)", runs, [&] {
        for (auto& m : models)
            if (!mdl::read(m)) return false;
        return true;
    });
    return 0;
}
