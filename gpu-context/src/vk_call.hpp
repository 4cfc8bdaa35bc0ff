#pragma once
// Calls into Vulkan-Hpp, whose RAII constructors and calls throw vk::SystemError, turned into
// result values.

#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "gpu-context/error.hpp"
#include "gpu-context/vulkan.hpp"
#include "mornet/invariant.hpp"

namespace tandrel::gpu {

using mornet::ensure;

template <class F>
auto vk_call(F&& f) -> tl::expected<std::invoke_result_t<F>, vk::Result> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            f();
            return {};
        } else {
            return f();
        }
    } catch (const vk::SystemError& e) {
        return tl::unexpected(static_cast<vk::Result>(e.code().value()));
    }
}

// The same, with a failure as GpuError::Vulkan.
template <class F>
auto gpu_call(F&& f) -> tl::expected<std::invoke_result_t<F>, GpuError> {
    auto r = vk_call(std::forward<F>(f));
    if (!r) return tl::unexpected(GpuError::vulkan(r.error()));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        return {};
    } else {
        return std::move(*r);
    }
}

}  // namespace tandrel::gpu
