#pragma once
// GPU errors: the failures of opening the GPU context and of the GPU work built on it. Every
// text is one line without a final full stop.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

// The Vulkan loader library could not be loaded (or lacks its entry point).
struct LoaderError {
    std::string reason;
    std::string text() const { return reason; }
};

// A Vulkan result code returned by the driver, displayed by its Vulkan name
// ("VK_ERROR_INCOMPATIBLE_DRIVER").
struct DriverResult {
    vk::Result result = vk::Result::eErrorUnknown;
    std::string text() const;
};

// A request this object layer refused before calling the driver: which part of the request
// (`context`, e.g. "info.size" or "group_counts[0]"), what is wrong with it, and the Vulkan
// valid-usage identifiers the request would break (possibly none).
struct ValidationError {
    std::string context;
    std::string problem;
    std::vector<std::string> vuids;
    // "{context}: {problem} ({vuid}, {vuid})", the context and the list left out when empty.
    std::string text() const;
};

class GpuError {
public:
    struct NoDriver { LoaderError error; };
    struct NoSuitableDevice {};
    struct Validated { std::variant<ValidationError, DriverResult> cause; };
    struct Vulkan { DriverResult result; };
    using Value = std::variant<NoDriver, NoSuitableDevice, Validated, Vulkan>;

    GpuError(Value v) : value_(std::move(v)) {}
    GpuError(NoDriver v) : value_(std::move(v)) {}
    GpuError(NoSuitableDevice v) : value_(v) {}
    GpuError(Validated v) : value_(std::move(v)) {}
    GpuError(Vulkan v) : value_(v) {}

    static GpuError no_driver(std::string reason) { return NoDriver{LoaderError{std::move(reason)}}; }
    static GpuError no_suitable_device() { return NoSuitableDevice{}; }
    // A request refused by this layer's own checks.
    static GpuError invalid(std::string context, std::string problem, std::vector<std::string> vuids = {}) {
        return Validated{ValidationError{std::move(context), std::move(problem), std::move(vuids)}};
    }
    // A request the driver refused while creating the instance or the device.
    static GpuError refused(vk::Result r) { return Validated{DriverResult{r}}; }
    // Any other failing driver call.
    static GpuError vulkan(vk::Result r) { return Vulkan{DriverResult{r}}; }

    const Value& value() const { return value_; }
    bool is_no_driver() const { return std::holds_alternative<NoDriver>(value_); }
    bool is_no_suitable_device() const { return std::holds_alternative<NoSuitableDevice>(value_); }
    bool is_validated() const { return std::holds_alternative<Validated>(value_); }
    bool is_vulkan() const { return std::holds_alternative<Vulkan>(value_); }
    // The validation error, when this is a request refused by the object layer.
    const ValidationError* validation() const;
    // The driver's result, when this carries one (Validated by the driver, or Vulkan).
    std::optional<vk::Result> result() const;

    // The display text:
    //   NoDriver          "no Vulkan driver on this machine: {}"
    //   NoSuitableDevice  "no GPU offering Vulkan 1.2, a compute queue and scalar block layout"
    //   Validated         "invalid Vulkan call: {}" / "the driver refused a Vulkan call: {}"
    //   Vulkan            "the driver refused a Vulkan call: {}"
    std::string text() const;

private:
    Value value_;
};

// The Vulkan name of a result code ("VK_ERROR_OUT_OF_DEVICE_MEMORY").
std::string result_name(vk::Result r);

namespace context {

// The hints of the three callers that have no host fallback.
inline constexpr std::string_view partition_hint = "the partition runs on the GPU and has no host fallback";
inline constexpr std::string_view bake_hint = "the bake runs on the GPU and has no host fallback";
inline constexpr std::string_view visibility_hint = "the visibility solve runs on the GPU and has no host fallback";

// The line shown when a program cannot open a GPU: "{}. {}" for NoDriver and
// NoSuitableDevice, "could not open a GPU: {}. {}" otherwise.
std::string open_failure_text(const GpuError& error, std::string_view hint);

// The condensed one-line form of a validation error: the context without its leading "info."
// and "info" parts, a colon and the problem, then the first identifier in square brackets.
std::string validation_text(const ValidationError& error);

}  // namespace context
}  // namespace tandrel::gpu
