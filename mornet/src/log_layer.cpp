/*
 * Turns structured events into text lines for the console and an optional log file. collect
 * flattens an event into a message, a kind and the remaining fields; level, kind and user flags
 * then decide whether the console shows it, while the log file takes hidden lines too. Percent
 * events are the exception: they redraw one console line in place and never reach the log file.
 * The time of construction or of the latest progress event is the shared starting point for the
 * time-left estimate, and one lock guards that state and the output.
 */
#include "mornet/log_layer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "mornet/float_text.hpp"
#include "mornet/numeric.hpp"

namespace mornet::cli {
namespace {

std::string strip_quotes(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == '"') ++b;
    while (e > b && s[e - 1] == '"') --e;
    return s.substr(b, e - b);
}

// Whether the text begins with a white-space code point (any Unicode white space).
bool starts_with_space(std::string_view s) {
    if (s.empty()) return false;
    auto c0 = static_cast<unsigned char>(s[0]);
    std::uint32_t cp = c0;
    if (c0 >= 0x80) {
        // The lead byte gives the number of bytes that follow it: C2 A0 has one and decodes to
        // 0xA0, E3 80 80 has two and decodes to 0x3000. A stray continuation byte or a sequence
        // cut short counts as no space.
        std::size_t n = (c0 & 0xE0) == 0xC0 ? 1 : (c0 & 0xF0) == 0xE0 ? 2 : (c0 & 0xF8) == 0xF0 ? 3 : 0;
        if (n == 0 || s.size() <= n) return false;
        cp = c0 & (0x3F >> n);
        for (std::size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    }
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

EventText collect(const event::Event& event) {
    EventText t;
    for (const auto& f : event.fields) {
        if (const auto* s = std::get_if<std::string>(&f.value)) {
            if (f.name == "message") t.message = *s;
            else if (f.name == "kind") t.kind = *s;
            else t.fields.emplace_back(f.name, *s);
        } else if (std::holds_alternative<std::int64_t>(f.value) || std::holds_alternative<std::uint64_t>(f.value)) {
            // Integers go to the field list whatever their name, so an integer called "message" or
            // "kind" sets neither.
            t.fields.emplace_back(f.name, event::value_text(f.value));
        } else {
            // A kind that arrives as another value type is rendered to text first; its outer
            // quotes are dropped so that it still equals the bare words compared in shown and
            // on_event.
            std::string text = event::value_text(f.value);
            if (f.name == "message") t.message = std::move(text);
            else if (f.name == "kind") t.kind = strip_quotes(std::move(text));
            else t.fields.emplace_back(f.name, std::move(text));
        }
    }
    return t;
}

std::optional<std::uint64_t> field_u64(const EventText& text, std::string_view name) {
    for (const auto& [n, v] : text.fields) {
        // The first field with this name decides: if its text is no number, a later duplicate is
        // not tried.
        if (n != name) continue;
        std::string_view s = v;
        // from_chars takes no leading '+', so one is dropped here: "+12" gives 12, while "+", "-1"
        // and empty text give nothing.
        if (!s.empty() && s[0] == '+') s.remove_prefix(1);
        if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t out = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
        // Digits alone may still exceed 64 bits; 18446744073709551616 ends here with no value
        // instead of wrapping.
        if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string percent_text(std::uint64_t done, std::uint64_t total, double elapsed_seconds) {
    const double ratio = static_cast<double>(done) / static_cast<double>(total == 0 ? 1 : total);
    std::string suffix;
    // The estimate assumes a steady pace and waits for two finished units. With 25 of 100 done
    // after 30 seconds, the ratio is 0.25 and 30 / 0.25 - 30 leaves 90 seconds, shown as "[ 25%]
    // 01:30 left".
    if (done >= 2 && ratio > 0.0) {
        double remaining = elapsed_seconds / ratio - elapsed_seconds;
        // More done than total makes the ratio exceed 1 and the remainder negative; it is shown as
        // 00:00.
        if (remaining < 0.0) remaining = 0.0;
        const auto s = saturating_cast<std::uint64_t>(std::trunc(remaining));
        suffix = fmt::format("  {:02}:{:02} left", s / 60, s % 60);
    }
    // fmt rounds a tie to the even neighbour, as the percentage wants.
    return fmt::format("[{:>3.0f}%]{}", ratio * 100.0, suffix);
}

LogStreams LogStreams::standard() {
    LogStreams s;
    s.out = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stdout); };
    s.err = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stderr); };
    s.flush_out = [] { std::fflush(stdout); };
    s.now = [] { return std::chrono::steady_clock::now(); };
    return s;
}

LogLayer::LogLayer(LogFlags flags, File log_file, LogStreams streams)
    : log_file_(std::move(log_file)), flags_(flags), streams_(std::move(streams)) {
    // The clock and flush_out may be left empty by the caller, but out and err are called without
    // a check and must be set. The clock has to be filled in before the next line reads it.
    if (!streams_.now) streams_.now = [] { return std::chrono::steady_clock::now(); };
    start_ = streams_.now();
}

bool LogLayer::enabled(event::Level level, std::string_view) const {
    return level <= (verbose_ ? event::Level::Debug : event::Level::Info);
}

bool LogLayer::shown(event::Level level, const std::optional<std::string>& kind) const {
    // Levels grow from severe to detailed, so errors and warnings pass here before quiet or any
    // other flag is looked at.
    if (level <= event::Level::Warn) return true;
    if (!kind) return true;
    if (*kind == "stat") return !flags_.quiet && !flags_.nostat;
    if (*kind == "progress") return !flags_.quiet && !flags_.noprogress;
    if (*kind == "percent") return !flags_.quiet && !flags_.nopercent;
    return true;
}

void LogLayer::on_event(const event::Event& event) {
    EventText t = collect(event);
    const bool show = shown(event.level, t.kind);

    std::lock_guard g(lock_);
    if (poisoned_) return;
    try {
        if (t.kind == "percent") {
            const std::uint64_t done = field_u64(t, "done").value_or(0);
            const auto total = field_u64(t, "total");
            // Without a usable total there is no percentage to draw, but the event still ends here
            // and is not printed as an ordinary line.
            if (show && total && *total != 0) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(streams_.now() - start_).count();
                const double elapsed = static_cast<double>(ns) / 1e9;
                streams_.out(fmt::format("\r{}", percent_text(done, *total, elapsed)));
                if (streams_.flush_out) streams_.flush_out();
                percent_open_ = true;
            }
            return;
        }
        // Standard output is flushed before anything goes to standard error, and after every line,
        // so a console that merges the two (a pipe into an editor) shows events in their order.
        bool out_pending = false;
        // The percent line has no newline, so 40 blanks wipe it and the carriage return puts the
        // next text at its start. An event hidden from the console leaves it standing.
        if (show && percent_open_) {
            streams_.out(fmt::format("\r{:40}\r", ""));
            percent_open_ = false;
            out_pending = true;
        }

        std::string line = t.message;
        for (const auto& [name, value] : t.fields) {
            if (line.empty()) line = fmt::format("{}={}", name, value);
            else line += fmt::format(" {}={}", name, value);
        }

        if (t.kind == "progress") {
            // Each progress event starts a new stage, so later time-left estimates count from
            // here, even when the event itself is hidden.
            start_ = streams_.now();
            // Tested before the colour codes go in, since the escape byte would otherwise be the
            // first character. Indented lines get no colon.
            const char* suffix = starts_with_space(line) ? "" : ":";
            line = flags_.nocolor ? fmt::format("{}{}", line, suffix) : fmt::format("\x1b[1m{}{}\x1b[0m", line, suffix);
        }
        if (event.level == event::Level::Warn) line = "warning: " + line;
        else if (event.level == event::Level::Error) line = "error: " + line;

        if (log_file_) {
            std::string l = line + "\n";
            std::fwrite(l.data(), 1, l.size(), log_file_.get());
            std::fflush(log_file_.get());
        }
        if (show) {
            if (event.level <= event::Level::Warn) {
                if (out_pending && streams_.flush_out) streams_.flush_out();
                streams_.err(line + "\n");
            } else {
                streams_.out(line + "\n");
                if (streams_.flush_out) streams_.flush_out();
            }
        }
    } catch (...) {
        // A thread that stops here leaves the layer silent for the rest of the process.
        poisoned_ = true;
        throw;
    }
}

tl::expected<void, std::string> install_log_layer(std::shared_ptr<LogLayer> layer, bool verbose) {
    // Must come before the move below, which leaves this pointer empty.
    layer->set_verbose(verbose);
    if (!event::set_global_default(std::move(layer)))
        return tl::unexpected(std::string("failed to set global default subscriber"));
    return {};
}

}  // namespace mornet::cli
