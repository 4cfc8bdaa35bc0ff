#pragma once
// The event facility: every diagnostic of the toolchain is an event with a level, a target (the
// emitting module, such as "quarrow::lib") and typed fields in declaration order. The message is
// the field named "message" (recorded as preformatted text). One process-wide subscriber renders
// events; a thread may install its own for a scope (tests capture events that way).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace mornet::event {

enum class Level : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

// Preformatted text (message arguments, an error's display text): rendered as-is, but typed
// apart from plain text, which is how a field named "kind" or "message" recorded as text differs
// from one recorded as display text.
struct Display {
    std::string text;
};
// A byte string, rendered as "[104, 105]".
struct Bytes {
    std::vector<std::uint8_t> bytes;
};

using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, float, double, Display, Bytes>;

struct Field {
    std::string name;
    Value value;

    Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
    Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
    Field(std::string n, bool v) : name(std::move(n)), value(v) {}
    Field(std::string n, float v) : name(std::move(n)), value(v) {}
    Field(std::string n, double v) : name(std::move(n)), value(v) {}
    Field(std::string n, Display v) : name(std::move(n)), value(std::move(v)) {}
    Field(std::string n, Bytes v) : name(std::move(n)), value(std::move(v)) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>, int> = 0>
    Field(std::string n, I v) : name(std::move(n)) {
        if constexpr (std::is_signed_v<I>) value = static_cast<std::int64_t>(v);
        else value = static_cast<std::uint64_t>(v);
    }
};

struct Event {
    Level level = Level::Info;
    std::string target;
    std::vector<Field> fields;  // the message, when there is one, is the field "message"
};

class Subscriber {
public:
    virtual ~Subscriber() = default;
    // Whether events of this level and target would be recorded; emitters skip the work otherwise.
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void on_event(const Event& event) = 0;
};

// Installs the process-wide default subscriber. Returns false (and changes nothing) when one is
// already installed.
bool set_global_default(std::shared_ptr<Subscriber> subscriber);

// For the current thread only, until the guard ends: events go to `subscriber` instead.
class ScopedSubscriber {
public:
    explicit ScopedSubscriber(std::shared_ptr<Subscriber> subscriber);
    ~ScopedSubscriber();
    ScopedSubscriber(const ScopedSubscriber&) = delete;
    ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

private:
    std::shared_ptr<Subscriber> previous_;
};

// Whether the current subscriber wants events of this level and target.
bool enabled(Level level, std::string_view target);
// Hands an event to the current subscriber (the thread's, else the process-wide one).
void dispatch(const Event& event);

// Emits an event with a message and fields.
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    emit(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    emit(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    emit(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    emit(Level::Debug, target, message, std::move(fields));
}
// Information events of the three kinds the log layer gates: the `kind` field comes first.
void stat(std::string_view target, std::string_view message, std::vector<Field> fields = {});
void progress(std::string_view target, std::string_view message, std::vector<Field> fields = {});
void percent(std::string_view target, std::uint64_t done, std::uint64_t total);

// Records of a plain logging interface (a level, a target and a text), forwarded as events.
void log_record(Level level, std::string_view target, std::string_view text);

// A subscriber that keeps every event, for tests.
class Recorder : public Subscriber {
public:
    explicit Recorder(Level max_level = Level::Trace) : max_(max_level) {}
    bool enabled(Level level, std::string_view) const override { return level <= max_; }
    void on_event(const Event& event) override;
    std::vector<Event> events() const;
    // The message of each recorded event, in order.
    std::vector<std::string> messages() const;

private:
    Level max_;
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

// The text of a field value: plain text as it is, integers in decimal, booleans as "true" or
// "false", floats in their debug form ("2.0", "1e16"), byte strings as "[104, 105]".
std::string value_text(const Value& value);

// The message text of an event (empty when it has none).
std::string message_of(const Event& event);
// The text of a field as a plain value (integers in decimal, floats in debug form), or "" when absent.
std::string field_text(const Event& event, std::string_view name);

}  // namespace mornet::event
