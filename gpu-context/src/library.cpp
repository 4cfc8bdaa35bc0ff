/*
 * Opens the Vulkan loader at run time and keeps one shared copy of it for the process. The
 * platform helpers hide the Windows and POSIX calls, load builds an object from them and finds the
 * root entry point, and vulkan_library caches the first success. The object owns the library
 * handle and closes it on destruction, so function pointers taken from it must not be used after
 * that.
 */
#include "gpu-context/library.hpp"

#include <mutex>

#include <fmt/format.h>

#include "testing_state.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tandrel::gpu {

std::string default_loader_file_name() {
#if defined(_WIN32)
    return "vulkan-1.dll";
#elif defined(__APPLE__)
    return "libvulkan.1.dylib";
#else
    return "libvulkan.so.1";
#endif
}

namespace {

#if defined(_WIN32)
void* open_library(const std::string& name, std::string& reason) {
    HMODULE h = LoadLibraryA(name.c_str());
    if (!h) reason = fmt::format("cannot load {} (error {})", name, static_cast<unsigned long>(GetLastError()));
    return reinterpret_cast<void*>(h);
}
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
void close_library(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }
#else
void* open_library(const std::string& name, std::string& reason) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // loader's symbols from resolving those of other libraries.
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        reason = e ? std::string(e) : fmt::format("cannot load {}", name);
    }
    return h;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
#endif

}  // namespace

tl::expected<std::shared_ptr<VulkanLibrary>, LoaderError> VulkanLibrary::load(const std::string& file_name) {
    std::string reason;
    void* handle = open_library(file_name, reason);
    if (!handle) return tl::unexpected(LoaderError{reason});
    std::shared_ptr<VulkanLibrary> lib(new VulkanLibrary());
    // Stored before the symbol lookup, so the early return below closes the library through the
    // destructor.
    lib->handle_ = handle;
    lib->file_name_ = file_name;
    lib->get_instance_proc_addr_ =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(find_symbol(handle, "vkGetInstanceProcAddr"));
    if (!lib->get_instance_proc_addr_)
        return tl::unexpected(LoaderError{fmt::format("{} has no entry point vkGetInstanceProcAddr", file_name)});
    // A 1.0 loader has no vkEnumerateInstanceVersion.
    lib->instance_version_ = VK_API_VERSION_1_0;
    // Queried with a null instance because none exists yet; if the function is missing or fails,
    // the version stays 1.0.
    auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        lib->get_instance_proc_addr_(nullptr, "vkEnumerateInstanceVersion"));
    if (enumerate) {
        std::uint32_t v = 0;
        if (enumerate(&v) == VK_SUCCESS) lib->instance_version_ = v;
    }
    return lib;
}

VulkanLibrary::~VulkanLibrary() {
    if (handle_) close_library(handle_);
}

namespace context {

// Only a success is kept, so a failed load is tried again at the next call. Once slot is filled,
// the file name override is no longer read and no further attempt is counted here.
tl::expected<std::shared_ptr<VulkanLibrary>, LoaderError> vulkan_library() {
    static std::mutex mutex;
    static std::shared_ptr<VulkanLibrary> slot;
    std::lock_guard lock(mutex);
    if (slot) return slot;
    std::string name = default_loader_file_name();
    {
        auto& seam = seams::state();
        std::lock_guard seam_lock(seam.mutex);
        if (seam.loader_file_name) name = *seam.loader_file_name;
    }
    seams::state().load_attempts++;
    auto loaded = VulkanLibrary::load(name);
    if (!loaded) return tl::unexpected(loaded.error());
    slot = *loaded;
    return slot;
}

}  // namespace context
}  // namespace tandrel::gpu
