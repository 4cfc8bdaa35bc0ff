#pragma once
// The one include of Vulkan-Hpp for this system. The build defines VULKAN_HPP_DISPATCH_LOADER_DYNAMIC,
// VULKAN_HPP_NO_CONSTRUCTORS and VULKAN_HPP_ENABLE_DYNAMIC_LOADER_TOOL=0: every entry point comes
// from the loader that `context::vulkan_library` opened, through the RAII objects' dispatchers.

#include <vulkan/vulkan_raii.hpp>
