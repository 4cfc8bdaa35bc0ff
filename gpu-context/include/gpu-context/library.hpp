#pragma once
// The Vulkan loader library, opened at run time (libvulkan.so.1, vulkan-1.dll) and kept in a
// process-wide slot once it loaded.

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "gpu-context/error.hpp"
#include "gpu-context/vulkan.hpp"

namespace tandrel::gpu {

class VulkanLibrary {
public:
    // Opens the library file `file_name` and reads its instance version. Not cached: the
    // process-wide slot is `context::vulkan_library`.
    static tl::expected<std::shared_ptr<VulkanLibrary>, LoaderError> load(const std::string& file_name);
    ~VulkanLibrary();
    VulkanLibrary(const VulkanLibrary&) = delete;
    VulkanLibrary& operator=(const VulkanLibrary&) = delete;

    PFN_vkGetInstanceProcAddr get_instance_proc_addr() const { return get_instance_proc_addr_; }
    // The instance-level API version the loader reports (1.0.0 when it has no
    // vkEnumerateInstanceVersion).
    std::uint32_t instance_version() const { return instance_version_; }
    const std::string& file_name() const { return file_name_; }

private:
    VulkanLibrary() = default;
    void* handle_ = nullptr;
    PFN_vkGetInstanceProcAddr get_instance_proc_addr_ = nullptr;
    std::uint32_t instance_version_ = 0;
    std::string file_name_;
};

// The file name of the system's Vulkan loader: "vulkan-1.dll" on Windows, "libvulkan.so.1"
// elsewhere.
std::string default_loader_file_name();

namespace context {
// The process-wide loader: loaded on first use under its own lock; a failure is returned as the
// loader error and leaves the slot empty, so the next call tries again.
tl::expected<std::shared_ptr<VulkanLibrary>, LoaderError> vulkan_library();
}  // namespace context

}  // namespace tandrel::gpu
