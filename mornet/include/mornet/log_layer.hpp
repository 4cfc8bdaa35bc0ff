#pragma once
// The output stage of the command-line programs: renders every event that passes the level filter
// as one line on standard output (errors and warnings on standard error), copies it to the log file,
// and draws percent events as one console line rewritten in place with the time left.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "mornet/event.hpp"

namespace mornet::cli {

// What the layer collects from one event.
struct EventText {
    std::string message;
    std::optional<std::string> kind;
    std::vector<std::pair<std::string, std::string>> fields;
};

EventText collect(const event::Event& event);

// The first field named `name`, read as "+"? digits fitting 64 bits; none otherwise.
std::optional<std::uint64_t> field_u64(const EventText& text, std::string_view name);

// "[ 42%]  01:05 left": the percentage rounded half to even in three columns, and the time left
// once at least two items are done.
std::string percent_text(std::uint64_t done, std::uint64_t total, double elapsed_seconds);

struct LogFlags {
    bool quiet = false;
    bool nopercent = false;
    bool nostat = false;
    bool noprogress = false;
    bool nocolor = false;
};

// Where the layer writes; the defaults are the process's standard streams.
struct LogStreams {
    std::function<void(std::string_view)> out;   // standard output
    std::function<void(std::string_view)> err;   // standard error
    std::function<void()> flush_out;             // flush standard output
    std::function<std::chrono::steady_clock::time_point()> now;

    static LogStreams standard();
};

class LogLayer : public event::Subscriber {
public:
    struct FileCloser {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    LogLayer(LogFlags flags, File log_file, LogStreams streams = LogStreams::standard());

    // The level filter: information and above, debug too with `verbose`; trace never.
    void set_verbose(bool verbose) { verbose_ = verbose; }
    bool enabled(event::Level level, std::string_view target) const override;
    void on_event(const event::Event& event) override;

    bool has_log_file() const { return log_file_ != nullptr; }

private:
    bool shown(event::Level level, const std::optional<std::string>& kind) const;

    std::mutex lock_;
    bool poisoned_ = false;
    File log_file_;
    std::chrono::steady_clock::time_point start_;
    bool percent_open_ = false;
    LogFlags flags_;
    bool verbose_ = false;
    LogStreams streams_;
};

// Makes the layer the process-wide subscriber, with debug events passing when `verbose`. Fails with
// "failed to set global default subscriber" when one is installed already.
tl::expected<void, std::string> install_log_layer(std::shared_ptr<LogLayer> layer, bool verbose);

}  // namespace mornet::cli
