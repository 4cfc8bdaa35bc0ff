// Compiles corpus maps in-process, as the compiler program does but writing no file, and reports
// the wall time of every phase, the whole compile's wall time, the process's peak memory and, for
// every tree planned on the GPU, the planner's six timings (levels run; seconds of level 0 on the
// host, seeding, reading back, rebuilding and the following GPU levels). The
// first compile of the process pays the GPU setup (the planner's pipelines); whether Mesa's shader
// cache was warm or cold for it is printed. Each map runs in its own process (the program starts
// itself again), so every peak belongs to one compile.
//
//   compile_bench [--cold] [--runs N] [--hall N] [--plan-from N] [map.map ...]
//
// Without maps: the corpus maps with all their textures, from ../shared/corpus (or
// TANDREL_CORPUS). --cold turns Mesa's shader cache off for the run. --hall N adds a generated
// sealed hall of N pillars (samples/make_sample_map.py --pillars N, N + 6 world brushes, so 4994
// or more are planned on the GPU). Goals on an 8-core machine with lavapipe: e1m3.map under 5 s
// including the GPU setup, peak memory under 1 GiB; the 5000-pillar hall under 15 s, peak memory
// under 2 GiB. --plan-from N plans every list of at least N items on the GPU (the library's test
// hook), so that a corpus level below the host limit is timed through the GPU plan.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mornet/event.hpp"
#include "quarrow/hulls.hpp"
#include "quarrow/lib.hpp"

#include "peak_memory.hpp"

namespace fs = std::filesystem;

namespace {


// The planner timings of one planned tree, as its "partition planned" event gives them.
struct PlannedTree {
    std::string brushes, levels;
    double level0 = 0, seeding = 0, reading_back = 0, rebuilding = 0, gpu = 0;
};

// The phase lines of a compile, name and seconds in order, and its planned trees.
class PhaseRecorder : public mornet::event::Subscriber {
public:
    bool enabled(mornet::event::Level level, std::string_view target) const override {
        return level <= mornet::event::Level::Info || (level == mornet::event::Level::Debug && target == "quarrow");
    }
    void on_event(const mornet::event::Event& e) override {
        const std::string message = mornet::event::message_of(e);
        if (message == "partition planned") {
            using mornet::event::field_text;
            std::lock_guard g(lock_);
            const auto seconds = [&](const char* name) { return std::strtod(field_text(e, name).c_str(), nullptr); };
            planned_.push_back({field_text(e, "brushes"), field_text(e, "levels"), seconds("level0"), seconds("seeding"),
                                seconds("reading_back"), seconds("rebuilding"), seconds("gpu")});
            return;
        }
        if (message.rfind("  phase ", 0) != 0) return;
        const std::string rest = message.substr(8);
        const auto cut = rest.find_last_of(' ');
        std::string name = rest.substr(0, rest.find_last_not_of(' ', cut) + 1);
        std::lock_guard g(lock_);
        phases_.emplace_back(name, std::strtod(rest.c_str() + cut + 1, nullptr));
    }
    std::vector<std::pair<std::string, double>> phases() const {
        std::lock_guard g(lock_);
        return phases_;
    }
    std::vector<PlannedTree> planned() const {
        std::lock_guard g(lock_);
        return planned_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, double>> phases_;
    std::vector<PlannedTree> planned_;
};

// The process-wide subscriber: hands every event to the recorder of the current run.
class Relay : public mornet::event::Subscriber {
public:
    bool enabled(mornet::event::Level level, std::string_view target) const override {
        std::lock_guard g(lock_);
        return to_ && to_->enabled(level, target);
    }
    void on_event(const mornet::event::Event& e) override {
        std::lock_guard g(lock_);
        if (to_) to_->on_event(e);
    }
    void set(std::shared_ptr<PhaseRecorder> to) {
        std::lock_guard g(lock_);
        to_ = std::move(to);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<PhaseRecorder> to_;
};

std::vector<fs::path> corpus_maps() {
    fs::path corpus = fs::path(TANDREL_SOURCE_DIR) / ".." / "shared" / "corpus";
    if (const char* env = std::getenv("TANDREL_CORPUS"); env && *env) corpus = env;
    const fs::path src = corpus / "lq-2023-12-08" / "lq1" / "maps" / "src";
    std::vector<fs::path> out;
    for (const char* m : {"misc/start", "misc/slope", "dm/lqdm2", "misc/old-start", "dm/lqdm8", "misc/based", "dm/lqdm6",
                          "e0/e0m2", "e1/e1m3", "e2/e2m2", "e2/e2m4", "e4/e4m4"}) {
        const fs::path p = src / (std::string(m) + ".map");
        if (fs::exists(p)) out.push_back(p);
    }
    return out;
}

// Mesa's on-disk shader cache: where it lies and whether it holds anything yet.
std::string shader_cache_state(bool cold) {
    if (cold) return "cold (MESA_SHADER_CACHE_DISABLE=true)";
    if (const char* off = std::getenv("MESA_SHADER_CACHE_DISABLE"); off && std::string(off) == "true")
        return "cold (MESA_SHADER_CACHE_DISABLE=true)";
    fs::path dir;
    if (const char* d = std::getenv("MESA_SHADER_CACHE_DIR"); d && *d) dir = d;
    else if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) dir = fs::path(x);
    else if (const char* h = std::getenv("HOME"); h && *h) dir = fs::path(h) / ".cache";
    std::error_code ec;
    std::vector<fs::path> places;
    if (std::getenv("MESA_SHADER_CACHE_DIR")) places.push_back(dir);
    else places = {dir / "mesa_shader_cache", dir / "mesa_shader_cache_db"};
    for (const auto& p : places)
        if (fs::is_directory(p, ec) && fs::directory_iterator(p, ec) != fs::directory_iterator())
            return "warm (" + p.string() + " holds entries)";
    return "cold (" + places.front().string() + " holds no entries yet)";
}

int compile_one(const fs::path& map, int runs, bool cold, std::optional<std::uint64_t> plan_from) {
    quarrow::lib::test_hooks::plan_lists_from(plan_from);
    if (cold) {
#if defined(_WIN32)
        _putenv_s("MESA_SHADER_CACHE_DISABLE", "true");
#else
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
#endif
    }
    std::printf("%s\n  Mesa shader cache before the GPU setup: %s\n", map.string().c_str(), shader_cache_state(cold).c_str());
    quarrow::lib::Options options;
    options.write = false;
    const auto relay = std::make_shared<Relay>();
    mornet::event::set_global_default(relay);
    for (int run = 0; run < runs; ++run) {
        // Process-wide, so that the trees the hull threads plan are heard too.
        auto recorder = std::make_shared<PhaseRecorder>();
        relay->set(recorder);
        const auto start = std::chrono::steady_clock::now();
        auto compiled = quarrow::lib::compile(map, options);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!compiled) {
            std::fprintf(stderr, "compile_bench: %s\n", compiled.error().c_str());
            return 1;
        }
        std::printf("  run %d%s: %.3f s, peak memory %.1f MiB\n", run + 1, run == 0 ? " (first in the process)" : "",
                    wall, bench::peak_rss_mib());
        for (const auto& [name, seconds] : recorder->phases()) std::printf("    %-22s %8.3f s\n", name.c_str(), seconds);
        for (const auto& t : recorder->planned())
            std::printf("    planned tree over %s brushes: %s levels, level 0 %.3f s, seeding %.3f s, reading back %.3f s, "
                        "rebuilding %.3f s, GPU %.3f s\n",
                        t.brushes.c_str(), t.levels.c_str(), t.level0, t.seeding, t.reading_back, t.rebuilding, t.gpu);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool cold = false, child = false;
    int runs = 1;
    std::optional<std::uint64_t> plan_from;
    std::vector<fs::path> maps;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cold") cold = true;
        else if (a == "--child") child = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--plan-from" && i + 1 < argc) plan_from = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--hall" && i + 1 < argc) {
            const int pillars = std::max(1, std::atoi(argv[++i]));
            const fs::path dir = fs::temp_directory_path() / "compile_bench_hall";
            fs::create_directories(dir);
            const fs::path hall = dir / ("hall" + std::to_string(pillars) + ".map");
            fs::copy_file(fs::path(TANDREL_SOURCE_DIR) / "samples" / "room" / "tandrel_sample.wad", dir / "tandrel_sample.wad",
                          fs::copy_options::overwrite_existing);
            const std::string cmd = "python3 \"" + (fs::path(TANDREL_SOURCE_DIR) / "samples" / "make_sample_map.py").string() +
                                    "\" \"" + hall.string() + "\" --pillars " + std::to_string(pillars);
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "compile_bench: could not write the hall (%s)\n", cmd.c_str());
                return 1;
            }
            maps.push_back(hall);
        }
        else maps.push_back(a);
    }
    if (child && maps.size() == 1) return compile_one(maps[0], runs, cold, plan_from);
    if (maps.empty()) maps = corpus_maps();
    if (maps.empty()) {
        std::fprintf(stderr, "compile_bench: no maps given and no corpus found\n");
        return 1;
    }
    int failed = 0;
    for (const auto& m : maps) {
        std::string cmd = "\"" + std::string(argv[0]) + "\" --child --runs " + std::to_string(runs) + (cold ? " --cold" : "") +
                          (plan_from ? " --plan-from " + std::to_string(*plan_from) : "") +
                          " \"" + m.string() + "\"";
        std::fflush(stdout);
        if (std::system(cmd.c_str()) != 0) ++failed;
    }
    return failed ? 1 : 0;
}
