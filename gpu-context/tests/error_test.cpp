/*
 * Pins the exact wording of GPU errors without needing a device. The first group builds GpuError
 * values and compares their text, the second adds the opening prefix and the caller's hint, and
 * the third checks the short form made from a ValidationError. Since whole strings are compared,
 * rewording a message covered here needs the matching change in these strings.
 */
#include <gtest/gtest.h>

#include "gpu-context/error.hpp"

namespace gpu = tandrel::gpu;
using gpu::GpuError;

TEST(GpuErrorText, Variants) {
    EXPECT_EQ(GpuError::no_driver("libvulkan.so.1: cannot open shared object file").text(),
              "no Vulkan driver on this machine: libvulkan.so.1: cannot open shared object file");
    EXPECT_EQ(GpuError::no_suitable_device().text(),
              "no GPU offering Vulkan 1.2, a compute queue and scalar block layout");
    EXPECT_EQ(GpuError::refused(vk::Result::eErrorIncompatibleDriver).text(),
              "the driver refused a Vulkan call: VK_ERROR_INCOMPATIBLE_DRIVER");
    // A driver result displays the same whether it came through Validated or Vulkan.
    EXPECT_EQ(GpuError::refused(vk::Result::eErrorOutOfDeviceMemory).text(),
              GpuError::vulkan(vk::Result::eErrorOutOfDeviceMemory).text());
    EXPECT_EQ(GpuError::invalid("group_counts[0]", "is 70000, more than 65535", {"VUID-a", "VUID-b"}).text(),
              "invalid Vulkan call: group_counts[0]: is 70000, more than 65535 (VUID-a, VUID-b)");
    // An empty context drops its colon as well, and without VUIDs there are no parentheses.
    EXPECT_EQ(GpuError::invalid("", "no memory").text(), "invalid Vulkan call: no memory");
}

TEST(GpuErrorText, OpenFailure) {
    const auto hint = gpu::context::partition_hint;
    // A missing driver and a missing device stand on their own; driver refusals and invalid calls
    // get the words could not open a GPU in front. The hint follows after a full stop and a space.
    auto none = gpu::context::open_failure_text(GpuError::no_suitable_device(), hint);
    EXPECT_EQ(none, "no GPU offering Vulkan 1.2, a compute queue and scalar block layout. "
                    "the partition runs on the GPU and has no host fallback");
    EXPECT_EQ(gpu::context::open_failure_text(GpuError::no_driver("gone"), "h"),
              "no Vulkan driver on this machine: gone. h");
    EXPECT_EQ(gpu::context::open_failure_text(GpuError::refused(vk::Result::eErrorIncompatibleDriver), hint),
              "could not open a GPU: the driver refused a Vulkan call: VK_ERROR_INCOMPATIBLE_DRIVER. "
              "the partition runs on the GPU and has no host fallback");
    EXPECT_EQ(gpu::context::open_failure_text(GpuError::vulkan(vk::Result::eErrorDeviceLost), gpu::context::bake_hint),
              "could not open a GPU: the driver refused a Vulkan call: VK_ERROR_DEVICE_LOST. "
              "the bake runs on the GPU and has no host fallback");
    EXPECT_EQ(gpu::context::open_failure_text(GpuError::invalid("info.size", "is zero"), gpu::context::visibility_hint),
              "could not open a GPU: invalid Vulkan call: info.size: is zero. "
              "the visibility solve runs on the GPU and has no host fallback");
}

TEST(GpuErrorText, ValidationText) {
    struct Case {
        std::string context;
        std::vector<std::string> vuids;
        std::string expected;
    };
    // Leading info and dots are stripped repeatedly: info.infosize loses info, the dot and info
    // again, which leaves size. When nothing remains, the colon goes too. Of several VUIDs the
    // first alone is shown, unlike text(), which lists them all.
    const std::vector<Case> cases{
        {"info", {}, "is bad"},
        {"info.", {}, "is bad"},
        {"", {}, "is bad"},
        {"info.info.size", {}, "size: is bad"},
        {"infoinfo", {}, "is bad"},
        {"infosize", {}, "size: is bad"},
        {"infoinfosize", {}, "size: is bad"},
        {"info.infosize", {}, "size: is bad"},
        {"size", {"VUID-1", "VUID-2", "VUID-3"}, "size: is bad [VUID-1]"},
        {"info", {"VUID-1"}, "is bad [VUID-1]"},
        {"group_counts[0]", {}, "group_counts[0]: is bad"},
    };
    for (const auto& c : cases) {
        gpu::ValidationError e{c.context, "is bad", c.vuids};
        EXPECT_EQ(gpu::context::validation_text(e), c.expected) << "context \"" << c.context << "\"";
    }
}
