/*
 * Routes structured log events to one subscriber: the one scoped to the calling thread if there is
 * one, otherwise the process-wide one. The emitting helpers all end in emit, which builds an event
 * only after the subscriber has accepted its level and target, while dispatch forwards an event
 * already built. The process-wide subscriber stays once set; scoped ones nest and are undone by
 * their destructors. Recorder is a subscriber that keeps what it receives, and its events can be
 * read back as text through value_text.
 */
#include "mornet/event.hpp"

#include <atomic>
#include <mutex>

#include "mornet/float_text.hpp"

namespace mornet::event {
namespace {

// Guards global_subscriber; the thread-local pointer needs no lock.
std::mutex global_lock;
std::shared_ptr<Subscriber> global_subscriber;
// Lets current() return without taking the lock while no global subscriber has been set.
std::atomic<bool> global_set{false};
thread_local std::shared_ptr<Subscriber> scoped_subscriber;

// Returns an owning copy, so the subscriber outlives the caller's use of it even if the scope
// changes meanwhile. The result is null when nobody listens.
std::shared_ptr<Subscriber> current() {
    if (scoped_subscriber) return scoped_subscriber;
    if (!global_set.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard g(global_lock);
    return global_subscriber;
}


}  // namespace

std::string value_text(const Value& v) {
    struct V {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        // Float has its own overload so that its digits are the shortest for a float: 0.1f reads
        // "0.1", while widened to double it would show many more digits.
        std::string operator()(float f) const { return text::debug(f); }
        std::string operator()(double d) const { return text::debug(d); }
        std::string operator()(const Display& d) const { return d.text; }
        // Elements print as decimal numbers, so 1 and 2 give "[1, 2]" and an empty list gives
        // "[]".
        std::string operator()(const Bytes& b) const {
            std::string s = "[";
            for (std::size_t i = 0; i < b.bytes.size(); ++i) {
                if (i) s += ", ";
                s += std::to_string(b.bytes[i]);
            }
            return s + "]";
        }
    };
    return std::visit(V{}, v);
}

// The first subscriber wins; later calls return false and leave it in place.
bool set_global_default(std::shared_ptr<Subscriber> subscriber) {
    std::lock_guard g(global_lock);
    if (global_subscriber) return false;
    global_subscriber = std::move(subscriber);
    // Set after the pointer, with release order to pair with the acquire load in current().
    global_set.store(true, std::memory_order_release);
    return true;
}

// Saves the thread's previous subscriber while installing the new one. Nested scopes must
// therefore end in reverse order, or an outer one would be restored too early. A null subscriber
// makes this thread fall back to the global one.
ScopedSubscriber::ScopedSubscriber(std::shared_ptr<Subscriber> subscriber)
    : previous_(std::exchange(scoped_subscriber, std::move(subscriber))) {}
// Must run on the thread that created the scope, because the pointer it restores is thread-local.
ScopedSubscriber::~ScopedSubscriber() { scoped_subscriber = std::move(previous_); }

bool enabled(Level level, std::string_view target) {
    auto s = current();
    return s && s->enabled(level, target);
}

void dispatch(const Event& event) {
    auto s = current();
    if (s && s->enabled(event.level, event.target)) s->on_event(event);
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    auto s = current();
    // Leaves before any string or field is built, which keeps rejected events cheap.
    if (!s || !s->enabled(level, target)) return;
    Event e{level, std::string(target), {}};
    e.fields.reserve(fields.size() + 1);
    // The message travels as an ordinary field in first place; an empty one adds no field, which
    // is how percent events go without.
    if (!message.empty()) e.fields.emplace_back("message", Display{std::string(message)});
    for (auto& f : fields) e.fields.push_back(std::move(f));
    s->on_event(e);
}

static void emit_kind(std::string_view kind, std::string_view target, std::string_view message,
                      std::vector<Field> fields) {
    // Goes before the caller's fields, so an event holds the message, then kind, then the rest.
    fields.insert(fields.begin(), Field("kind", std::string(kind)));
    emit(Level::Info, target, message, std::move(fields));
}
void stat(std::string_view target, std::string_view message, std::vector<Field> fields) {
    emit_kind("stat", target, message, std::move(fields));
}
void progress(std::string_view target, std::string_view message, std::vector<Field> fields) {
    emit_kind("progress", target, message, std::move(fields));
}
void percent(std::string_view target, std::uint64_t done, std::uint64_t total) {
    // Passes both counts on as they are; no ratio is computed, so a total of 0 divides nothing.
    emit_kind("percent", target, "", {Field("done", done), Field("total", total)});
}

void log_record(Level level, std::string_view target, std::string_view text) { emit(level, target, text); }

void Recorder::on_event(const Event& event) {
    std::lock_guard g(lock_);
    events_.push_back(event);
}
// Returns a snapshot, so callers can walk it while other threads go on recording.
std::vector<Event> Recorder::events() const {
    std::lock_guard g(lock_);
    return events_;
}
std::vector<std::string> Recorder::messages() const {
    std::vector<std::string> out;
    // Events without a message add an empty string, so indexes match those of events().
    for (const auto& e : events()) out.push_back(message_of(e));
    return out;
}

std::string message_of(const Event& event) { return field_text(event, "message"); }

std::string field_text(const Event& event, std::string_view name) {
    std::string out;
    // The search does not stop at a match, so the last field of that name wins. A missing field
    // and an empty one both give "".
    for (const auto& f : event.fields)
        if (f.name == name) out = value_text(f.value);
    return out;
}

}  // namespace mornet::event
