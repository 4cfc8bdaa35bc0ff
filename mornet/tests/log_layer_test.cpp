/*
 * Checks how events become console and log lines, partly through the helpers that collect fields
 * and format percent text, partly through a whole layer. Harness gives the layer callbacks that
 * append to two strings, a clock moved by hand and, unless told otherwise, a temporary log file.
 * An event goes in under a scoped subscriber, the layer formats or hides it, and the test reads
 * back what reached each sink. Two tests build their own streams instead, to model buffering and a
 * failing console. A percent line stays open between events, so the order of events decides the
 * expected text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mornet/event.hpp"
#include "mornet/invariant.hpp"
#include "mornet/log_layer.hpp"

using namespace mornet;
using namespace mornet::cli;
using event::Field;
using event::Level;

namespace {

// A layer writing into strings, with a clock the test moves by hand.
struct Harness {
    // The stream callbacks capture this, so a Harness must stay where it was built: the layer of a
    // copy would still write into the first one's strings.
    std::string out, err;
    std::chrono::steady_clock::time_point clock{};
    std::shared_ptr<LogLayer> layer;
    // Borrowed: the layer owns the handle through its File, and this pointer is kept so that log()
    // can read it. It is null without a log file, so log() must not be called then.
    std::FILE* file = nullptr;

    explicit Harness(LogFlags flags = {}, bool with_file = true) {
        LogStreams s;
        s.out = [this](std::string_view t) { out += t; };
        s.err = [this](std::string_view t) { err += t; };
        s.flush_out = [] {};
        s.now = [this] { return clock; };
        LogLayer::File f;
        if (with_file) {
            file = std::tmpfile();
            f.reset(file);
        }
        layer = std::make_shared<LogLayer>(flags, std::move(f), std::move(s));
    }
    void advance(double seconds) {
        // The cast drops any part of a second finer than the clock's tick.
        clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    void emit(Level level, std::string_view message, std::vector<Field> fields = {}) {
        event::ScopedSubscriber scope(layer);
        event::emit(level, "test", message, std::move(fields));
    }
    void stat(std::string_view message, std::vector<Field> fields = {}) {
        event::ScopedSubscriber scope(layer);
        event::stat("test", message, std::move(fields));
    }
    void progress(std::string_view message) {
        event::ScopedSubscriber scope(layer);
        event::progress("test", message);
    }
    void percent(std::uint64_t done, std::uint64_t total) {
        event::ScopedSubscriber scope(layer);
        event::percent("test", done, total);
    }
    std::string log() const {
        // Buffered lines have to reach the file before the position moves back to the start for
        // reading.
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, file)) s.append(buf, n);
        // Leaves the position at the end, so lines the layer writes later follow the ones just
        // read.
        std::fseek(file, 0, SEEK_END);
        return s;
    }
};

}  // namespace

TEST(LogLayer, FieldTexts) {
    struct Case {
        std::string message;
        std::vector<Field> fields;
        const char* want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Whole floats keep a .0 so that they differ from integers, and very large or small ones
    // switch to an exponent, as 1e16 and 1.5e-5 do. A float is printed in its own shortest digits:
    // 0.1f gives 0.1, not the longer expansion it would have as a double. An empty message leaves
    // no leading space.
    const std::vector<Case> cases = {
        {"", {Field("a", 1), Field("b", "x")}, "a=1 b=x\n"},
        {"m", {Field("a", 1), Field("b", "x")}, "m a=1 b=x\n"},
        {"floats", {Field("a", 2.0f), Field("b", 300.0f), Field("c", 0.25f), Field("d", 1e16f), Field("e", 1.5e-5f),
                    Field("f", 0.1f), Field("g", 0.0f), Field("h", -inf)},
         "floats a=2.0 b=300.0 c=0.25 d=1e16 e=1.5e-5 f=0.1 g=0.0 h=-inf\n"},
        {"doubles", {Field("a", 2.0), Field("b", 0.1)}, "doubles a=2.0 b=0.1\n"},
        {"ints", {Field("a", -5), Field("b", std::uint64_t{18446744073709551615u}), Field("c", std::int16_t{7})},
         "ints a=-5 b=18446744073709551615 c=7\n"},
        {"other", {Field("ok", true), Field("no", false), Field("bytes", event::Bytes{{104, 105}}),
                   Field("err", event::Display{"cannot read x: gone"})},
         "other ok=true no=false bytes=[104, 105] err=cannot read x: gone\n"},
        // An integer `kind` is a field, and the event has no kind.
        {"k", {Field("kind", 5)}, "k kind=5\n"},
        // Text named `message` replaces the message; the last one wins.
        {"first", {Field("message", "second")}, "second\n"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.emit(Level::Info, c.message, c.fields);
        EXPECT_EQ(h.out, c.want) << c.message;
        EXPECT_EQ(h.log(), c.want) << c.message;
        EXPECT_EQ(h.err, "");
    }
}

TEST(LogLayer, CollectRules) {
    event::Event e;
    e.fields = {Field("kind", event::Display{"\"stat\""}), Field("message", event::Display{"m"}), Field("x", 1.0f),
                Field("message", 3)};
    const EventText t = collect(e);
    EXPECT_EQ(t.kind, "stat");  // quotes stripped from a non-text kind
    EXPECT_EQ(t.message, "m");  // an integer never becomes the message
    // The kind and the textual message are taken out of the list; what remains keeps the event's
    // order.
    ASSERT_EQ(t.fields.size(), 2u);
    EXPECT_EQ(t.fields[0], (std::pair<std::string, std::string>{"x", "1.0"}));
    EXPECT_EQ(t.fields[1], (std::pair<std::string, std::string>{"message", "3"}));
}

TEST(LogLayer, FieldU64) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    // The whole text has to be a decimal number that fits 64 bits. One leading plus is allowed, a
    // minus or a space is not, and 2^64 is refused rather than wrapped. A bad first entry gives no
    // value even though the second one, 9, would parse.
    for (const auto& c : std::vector<Case>{{"7", 7},
                                           {"+7", 7},
                                           {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                                           {"18446744073709551616", std::nullopt},
                                           {"", std::nullopt},
                                           {"+", std::nullopt},
                                           {"-", std::nullopt},
                                           {"-1", std::nullopt},
                                           {"1x", std::nullopt},
                                           {" 1", std::nullopt}}) {
        EventText t;
        t.fields = {{"done", c.text}, {"done", "9"}};
        EXPECT_EQ(field_u64(t, "done"), c.want) << c.text;  // the first entry decides
    }
    EXPECT_EQ(field_u64(EventText{}, "done"), std::nullopt);
}

TEST(LogLayer, PercentText) {
    struct Case {
        std::uint64_t done, total;
        double elapsed;
        const char* want;
    };
    // Time left is elapsed x (total - done) / done: 47.3 x 29 / 21 is about 65.3 s, shown as
    // 01:05. In these rows it appears from done = 2 on and is 0 once done passes total. A total of
    // 0 counts as 1, hence 200% for 2/0. Minutes don't roll into hours: 6000 x 998 / 2 is 2994000
    // s, or 49900:00. A huge result is capped at 2^64 - 1 seconds, which is the 15 seconds past
    // 307445734561825860 minutes in the last row.
    for (const auto& c : std::vector<Case>{{21, 50, 47.3, "[ 42%]  01:05 left"},
                                           {1, 3, 10.0, "[ 33%]"},
                                           {50, 50, 12.0, "[100%]  00:00 left"},
                                           {3, 2, 5.0, "[150%]  00:00 left"},
                                           {0, 0, 1.0, "[  0%]"},
                                           {1, 8, 1.0, "[ 12%]"},   // 12.5 rounds to even
                                           {3, 8, 1.0, "[ 38%]  00:01 left"},   // 37.5 rounds to even
                                           {5, 8, 5.0, "[ 62%]  00:03 left"},   // 62.5 rounds to even
                                           {2, 1000, 6000.0, "[  0%]  49900:00 left"},
                                           {2, 0, 1.0, "[200%]  00:00 left"},
                                           {2, 4, 1e300, "[ 50%]  307445734561825860:15 left"}})
        EXPECT_EQ(percent_text(c.done, c.total, c.elapsed), c.want) << c.done << "/" << c.total;
}

TEST(LogLayer, GatingByKind) {
    struct Case {
        LogFlags flags;
        bool stat_shown, progress_shown, percent_shown;
    };
    // Quiet hides all three kinds, yet the plain event still prints. In the nocolor row progress
    // is hidden on the console, so the missing colour codes can be seen in the log alone.
    for (const auto& c : std::vector<Case>{{{}, true, true, true},
                                           {{.quiet = true}, false, false, false},
                                           {{.nostat = true}, false, true, true},
                                           {{.noprogress = true, .nocolor = true}, true, false, true},
                                           {{.nopercent = true}, true, true, false}}) {
        Harness h(c.flags);
        h.stat("s", {Field("n", 1)});
        h.progress("  p");
        h.percent(1, 2);
        h.emit(Level::Info, "plain");
        std::string want_out;
        if (c.stat_shown) want_out += "s n=1\n";
        const std::string p = c.flags.nocolor ? "  p" : "\x1b[1m  p\x1b[0m";
        if (c.progress_shown) want_out += p + "\n";
        // A percent line has no newline; the plain event that follows wipes it with 40 spaces
        // between carriage returns. If the percent event was hidden, there is nothing to wipe.
        if (c.percent_shown) want_out += "\r[ 50%]\r" + std::string(40, ' ') + "\r";
        want_out += "plain\n";
        EXPECT_EQ(h.out, want_out);
        // Hidden kinds still reach the log file; percent lines never do.
        EXPECT_EQ(h.log(), "s n=1\n" + p + "\nplain\n");
    }
}

TEST(LogLayer, WarningsErrorsAndProgressLines) {
    Harness h({.quiet = true});
    // Neither quiet nor a kind of stat hides a warning: the level decides first, and the kind is
    // left out of the printed fields.
    h.emit(Level::Warn, "careful", {Field("kind", "stat"), Field("n", 2)});
    h.emit(Level::Error, "broken");
    EXPECT_EQ(h.err, "warning: careful n=2\nerror: broken\n");
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.log(), "warning: careful n=2\nerror: broken\n");

    struct Case {
        const char* message;
        bool nocolor;
        const char* want;
    };
    // A message that starts with white space is taken as it is; others, the empty one included,
    // get a colon, placed before the colour reset. The bytes c2 a0 are a no-break space in UTF-8,
    // which counts as white space here.
    for (const auto& c : std::vector<Case>{{"  phase parse", false, "\x1b[1m  phase parse\x1b[0m\n"},
                                           {"calculating base vis", false, "\x1b[1mcalculating base vis:\x1b[0m\n"},
                                           {"", false, "\x1b[1m:\x1b[0m\n"},
                                           {"\xc2\xa0nbsp", true, "\xc2\xa0nbsp\n"},
                                           {"\tx", true, "\tx\n"},
                                           {"  phase parse", true, "  phase parse\n"},
                                           {"calculating", true, "calculating:\n"}}) {
        Harness p({.nocolor = c.nocolor});
        p.progress(c.message);
        EXPECT_EQ(p.out, c.want) << c.message;
    }
}

TEST(LogLayer, PercentLineOpenAndClear) {
    Harness h;
    h.percent(1, 2);
    EXPECT_EQ(h.out, "\r[ 50%]");
    h.percent(1, 0);  // total 0 prints nothing and leaves the line open
    {
        event::ScopedSubscriber scope(h.layer);
        // A percent event whose total doesn't parse is dropped whole; it must not fall through and
        // print as an ordinary line.
        event::info("test", "", {Field("kind", "percent"), Field("done", "1"), Field("total", "lots")});
    }
    EXPECT_EQ(h.out, "\r[ 50%]");
    h.stat("s");
    EXPECT_EQ(h.out, "\r[ 50%]\r" + std::string(40, ' ') + "\rs\n");
    h.stat("t");  // the line is closed: nothing more to clear
    EXPECT_EQ(h.out, "\r[ 50%]\r" + std::string(40, ' ') + "\rs\nt\n");
    EXPECT_EQ(h.log(), "s\nt\n");

    // A hidden event leaves an open percent line alone.
    Harness q({.nostat = true});
    q.percent(1, 4);
    q.stat("hidden");
    EXPECT_EQ(q.out, "\r[ 25%]");
    // The warning goes to standard error, but the wipe goes to standard output, because that is
    // where the percent line stands.
    q.emit(Level::Warn, "w");
    EXPECT_EQ(q.out, "\r[ 25%]\r" + std::string(40, ' ') + "\r");
    EXPECT_EQ(q.err, "warning: w\n");
}

TEST(LogLayer, ConsoleKeepsEventOrderAcrossBothStreams) {
    // Standard output is block-buffered when it is a pipe (an editor's compile window, "2>&1 | tee"),
    // standard error is not: what the layer leaves unflushed on standard output would show up after
    // later warnings and after the program's last line.
    std::string console, pending;
    LogStreams s;
    s.out = [&](std::string_view t) { pending += t; };
    s.err = [&](std::string_view t) { console += t; };
    // Text becomes visible in console when it is flushed, as with a buffered pipe, while err
    // writes there at once. If the layer skipped a flush, its output would land after a later
    // warning or stay in pending.
    s.flush_out = [&] {
        console += pending;
        pending.clear();
    };
    s.now = [] { return std::chrono::steady_clock::time_point{}; };
    auto layer = std::make_shared<LogLayer>(LogFlags{}, LogLayer::File{}, std::move(s));
    event::ScopedSubscriber scope(layer);
    event::progress("test", "  phase parse");
    event::stat("test", "read", {Field("brushes", 2)});
    event::warn("test", "careful");
    event::percent("test", 1, 2);
    event::error("test", "broken");
    event::info("test", "last");
    EXPECT_EQ(console, "\x1b[1m  phase parse\x1b[0m\nread brushes=2\nwarning: careful\n\r[ 50%]\r" + std::string(40, ' ') +
                           "\rerror: broken\nlast\n");
    EXPECT_EQ(pending, "");
}

TEST(LogLayer, TimeLeftCountsFromTheLastProgressEvent) {
    Harness h({.noprogress = true});
    h.advance(1000.0);
    h.progress("hidden, but it resets the clock");
    h.advance(10.0);
    // 10 s for 2 of 4 leaves 10 s. Counted from the clock's start it would be 1010 s, shown as
    // 16:50.
    h.percent(2, 4);
    EXPECT_EQ(h.out, "\r[ 50%]  00:10 left");
    h.advance(10.0);
    // The percent event before this one did not restart the count; from there, 10 s x 1 / 3 would
    // show 00:03.
    h.percent(3, 4);  // 20 s for 3 of 4: about 6.7 s left
    EXPECT_EQ(h.out, "\r[ 50%]  00:10 left\r[ 75%]  00:06 left");
}

TEST(LogLayer, LevelFilter) {
    Harness h;
    EXPECT_TRUE(h.layer->enabled(Level::Info, "x"));
    EXPECT_TRUE(h.layer->enabled(Level::Error, "x"));
    EXPECT_FALSE(h.layer->enabled(Level::Debug, "x"));
    h.emit(Level::Debug, "listing");
    EXPECT_EQ(h.out, "");
    // Verbose lets Debug through but still not Trace.
    h.layer->set_verbose(true);
    EXPECT_TRUE(h.layer->enabled(Level::Debug, "x"));
    EXPECT_FALSE(h.layer->enabled(Level::Trace, "x"));
    h.emit(Level::Debug, "listing");
    h.emit(Level::Trace, "never");
    EXPECT_EQ(h.out, "listing\n");

    // Records of the plain logging interface come through the same layer.
    event::ScopedSubscriber scope(h.layer);
    event::log_record(Level::Warn, "lib", "from a library");
    EXPECT_EQ(h.err, "warning: from a library\n");
}

TEST(LogLayer, WithoutLogFile) {
    Harness h({}, false);
    EXPECT_FALSE(h.layer->has_log_file());
    h.stat("s");
    EXPECT_EQ(h.out, "s\n");
}

TEST(LogLayer, LinesStayWholeAcrossThreads) {
    Harness h;
    std::vector<std::thread> threads;
    // The harness callbacks append to plain strings without a lock, so this relies on the layer
    // letting one thread write at a time.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&h, t] {
            event::ScopedSubscriber scope(h.layer);
            for (int i = 0; i < 200; ++i) {
                event::stat("test", "count", {Field("thread", t), Field("i", i)});
                event::percent("test", static_cast<std::uint64_t>(i), 200);
            }
        });
    // Joining comes first because log() moves the position of the file the threads write to.
    for (auto& t : threads) t.join();
    // The log holds every line, each whole.
    const std::string log = h.log();
    // A torn or merged line shows up as a wrong start, compared over the 13 characters of the
    // prefix, or as a total other than 4 threads x 200 stats. Percent events run in between but
    // add nothing to the log.
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
        EXPECT_EQ(log.compare(at, 13, "count thread="), 0) << log.substr(at, end - at);
    EXPECT_EQ(lines, 800u);
}

TEST(LogLayer, AThreadThatStopsWhileWritingSilencesTheLayer) {
    std::string out;
    bool fail_next = true;
    LogStreams s;
    // The callback fails once and would work from then on, so an empty out at the end shows that
    // the layer itself stays silent after an exception escapes a write. The first caller still
    // receives that exception. Both streams feed the same string, so errors are covered too.
    s.out = [&](std::string_view t) {
        if (fail_next) {
            fail_next = false;
            throw InvariantError("console gone");
        }
        out += t;
    };
    s.err = [&](std::string_view t) { out += t; };
    s.flush_out = [] {};
    s.now = [] { return std::chrono::steady_clock::time_point{}; };
    auto layer = std::make_shared<LogLayer>(LogFlags{}, LogLayer::File{}, std::move(s));
    event::ScopedSubscriber scope(layer);
    EXPECT_THROW(event::info("test", "first"), InvariantError);
    event::info("test", "second");
    event::error("test", "third");
    EXPECT_EQ(out, "");
}
