/*
 * Turns failures of the GPU layer into text and lets callers inspect their cause. GpuError holds
 * one kind of failure in a variant; its queries look into that variant, and its text is put
 * together from the texts of the parts inside. The functions in the context namespace build
 * messages from these errors, one for a failed open and one for a rejected call.
 */
#include "gpu-context/error.hpp"

#include <fmt/format.h>

namespace tandrel::gpu {

// A code without a case falls back to its number, so 12345 would give "VkResult 12345".
std::string result_name(vk::Result r) {
    switch (r) {
        case vk::Result::eSuccess: return "VK_SUCCESS";
        case vk::Result::eNotReady: return "VK_NOT_READY";
        case vk::Result::eTimeout: return "VK_TIMEOUT";
        case vk::Result::eEventSet: return "VK_EVENT_SET";
        case vk::Result::eEventReset: return "VK_EVENT_RESET";
        case vk::Result::eIncomplete: return "VK_INCOMPLETE";
        case vk::Result::eErrorOutOfHostMemory: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case vk::Result::eErrorOutOfDeviceMemory: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case vk::Result::eErrorInitializationFailed: return "VK_ERROR_INITIALIZATION_FAILED";
        case vk::Result::eErrorDeviceLost: return "VK_ERROR_DEVICE_LOST";
        case vk::Result::eErrorMemoryMapFailed: return "VK_ERROR_MEMORY_MAP_FAILED";
        case vk::Result::eErrorLayerNotPresent: return "VK_ERROR_LAYER_NOT_PRESENT";
        case vk::Result::eErrorExtensionNotPresent: return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case vk::Result::eErrorFeatureNotPresent: return "VK_ERROR_FEATURE_NOT_PRESENT";
        case vk::Result::eErrorIncompatibleDriver: return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case vk::Result::eErrorTooManyObjects: return "VK_ERROR_TOO_MANY_OBJECTS";
        case vk::Result::eErrorFormatNotSupported: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case vk::Result::eErrorFragmentedPool: return "VK_ERROR_FRAGMENTED_POOL";
        case vk::Result::eErrorUnknown: return "VK_ERROR_UNKNOWN";
        case vk::Result::eErrorOutOfPoolMemory: return "VK_ERROR_OUT_OF_POOL_MEMORY";
        case vk::Result::eErrorInvalidExternalHandle: return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
        case vk::Result::eErrorFragmentation: return "VK_ERROR_FRAGMENTATION";
        case vk::Result::eErrorInvalidOpaqueCaptureAddress: return "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS";
        case vk::Result::ePipelineCompileRequired: return "VK_PIPELINE_COMPILE_REQUIRED";
        case vk::Result::eErrorSurfaceLostKHR: return "VK_ERROR_SURFACE_LOST_KHR";
        case vk::Result::eErrorNativeWindowInUseKHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        case vk::Result::eSuboptimalKHR: return "VK_SUBOPTIMAL_KHR";
        case vk::Result::eErrorOutOfDateKHR: return "VK_ERROR_OUT_OF_DATE_KHR";
        case vk::Result::eErrorValidationFailedEXT: return "VK_ERROR_VALIDATION_FAILED_EXT";
        case vk::Result::eThreadIdleKHR: return "VK_THREAD_IDLE_KHR";
        case vk::Result::eThreadDoneKHR: return "VK_THREAD_DONE_KHR";
        case vk::Result::eOperationDeferredKHR: return "VK_OPERATION_DEFERRED_KHR";
        case vk::Result::eOperationNotDeferredKHR: return "VK_OPERATION_NOT_DEFERRED_KHR";
        default: return fmt::format("VkResult {}", static_cast<int>(r));
    }
}

std::string DriverResult::text() const { return result_name(result); }

// The problem is phrased to follow its context: "info.size" and "is zero" give "info.size: is
// zero", followed by all rule ids in parentheses. With an empty context the problem stands alone.
std::string ValidationError::text() const {
    std::string line = context.empty() ? problem : fmt::format("{}: {}", context, problem);
    if (!vuids.empty()) line += fmt::format(" ({})", fmt::join(vuids, ", "));
    return line;
}

// The pointer leads into this error's own storage, so it must not be used after the error is
// destroyed or assigned to. It is null for other failures, including a validated call that the
// driver refused.
const ValidationError* GpuError::validation() const {
    if (auto* v = std::get_if<Validated>(&value_)) return std::get_if<ValidationError>(&v->cause);
    return nullptr;
}

// A driver's result code can sit in two places: directly in Vulkan, or as the cause inside
// Validated. A ValidationError carries none, so it gives nullopt, as do a missing driver or
// device.
std::optional<vk::Result> GpuError::result() const {
    if (auto* v = std::get_if<Validated>(&value_)) {
        if (auto* d = std::get_if<DriverResult>(&v->cause)) return d->result;
        return std::nullopt;
    }
    if (auto* v = std::get_if<Vulkan>(&value_)) return v->result.result;
    return std::nullopt;
}

std::string GpuError::text() const {
    // std::visit needs an overload for every alternative of the variant, so a new kind of failure
    // does not compile until it has its text here.
    struct Visit {
        std::string operator()(const NoDriver& e) const {
            return fmt::format("no Vulkan driver on this machine: {}", e.error.text());
        }
        std::string operator()(const NoSuitableDevice&) const {
            return "no GPU offering Vulkan 1.2, a compute queue and scalar block layout";
        }
        std::string operator()(const Validated& e) const {
            if (auto* v = std::get_if<ValidationError>(&e.cause)) return fmt::format("invalid Vulkan call: {}", v->text());
            return fmt::format("the driver refused a Vulkan call: {}", std::get<DriverResult>(e.cause).text());
        }
        std::string operator()(const Vulkan& e) const {
            return fmt::format("the driver refused a Vulkan call: {}", e.result.text());
        }
    };
    return std::visit(Visit{}, value_);
}

namespace context {

// The first two failures already say what is missing; others get a lead-in, as in "could not open
// a GPU: the driver refused a Vulkan call: VK_ERROR_DEVICE_LOST", and then the hint.
std::string open_failure_text(const GpuError& error, std::string_view hint) {
    if (error.is_no_driver() || error.is_no_suitable_device()) return fmt::format("{}. {}", error.text(), hint);
    return fmt::format("could not open a GPU: {}. {}", error.text(), hint);
}

// Gives a shorter line than ValidationError::text: generic "info" names at the front of the
// context go, and just the first rule id is kept. "info.size" becomes "size: is zero
// [VUID-VkBufferCreateInfo-size-00912]", while a bare "info" leaves the problem alone.
std::string validation_text(const ValidationError& error) {
    std::string_view ctx = error.context;
    while (ctx.starts_with("info.")) ctx.remove_prefix(5);
    while (ctx.starts_with("info")) ctx.remove_prefix(4);
    std::string line = ctx.empty() ? error.problem : fmt::format("{}: {}", ctx, error.problem);
    if (!error.vuids.empty()) line = fmt::format("{} [{}]", line, error.vuids.front());
    return line;
}

}  // namespace context
}  // namespace tandrel::gpu
