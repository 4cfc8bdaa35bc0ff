/*
 * Finds the Vulkan devices that meet the compute requirements, opens the top-ranked one and
 * bundles it with its queue and allocators into a GpuContext. The path runs from the loader
 * library to an instance, to accepted and ranked candidates, and on to a logical device with one
 * queue; an error on the way ends it and comes back as a GpuError. The acceptance rules work on a
 * plain DeviceDescription, apart from the Vulkan calls that fill it. The chosen candidate's
 * ray-query flag then decides which extensions and features the device is created with. A
 * process-wide context is opened on first use and cloned for its callers.
 */
#include "gpu-context/context.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "testing_state.hpp"
#include "vk_call.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tandrel::gpu {

std::uint32_t instance_api_version(std::uint32_t loader_version) {
    if (loader_version >= VK_API_VERSION_1_1) return VK_MAKE_API_VERSION(0, 1, 3, 281);
    return loader_version;
}

// The three allocators take their shares of the device first; moving `device` into the context any
// earlier would hand them a null pointer.
GpuContext GpuContext::create(std::shared_ptr<Device> device, std::shared_ptr<Queue> queue, std::string name,
                              bool ray_query) {
    GpuContext c;
    c.name = std::move(name);
    c.ray_query = ray_query;
    c.memory_allocator = std::make_shared<MemoryAllocator>(device);
    c.descriptor_set_allocator = std::make_shared<DescriptorSetAllocator>(device, 32, false);
    c.command_buffer_allocator = std::make_shared<CommandBufferAllocator>(device, 32, 0);
    c.device = std::move(device);
    c.queue = std::move(queue);
    return c;
}

tl::expected<GpuContext, GpuError> GpuContext::open() {
    // The name and the ray-query flag come from the candidate that was opened, so the context
    // reports what the device was really created with.
    auto opened = context::open_device();
    if (!opened) return tl::unexpected(opened.error());
    return create(std::move(opened->device), std::move(opened->queue), std::move(opened->name), opened->ray_query);
}

// The slot is filled by the first successful call and keeps its context until static destruction;
// callers receive clones of it. Concurrent first callers wait on the lock, so two of them cannot
// each open a device.
tl::expected<GpuContext, GpuError> GpuContext::shared() {
    static std::mutex mutex;
    static std::optional<GpuContext> slot;
    // The whole open runs under the lock; a failure leaves the slot empty for the next caller.
    std::lock_guard lock(mutex);
    if (slot) return slot->clone();
    auto opened = open();
    if (!opened) return tl::unexpected(opened.error());
    slot = std::move(*opened);
    return slot->clone();
}

namespace context {

// Lower is better, because rank_candidates sorts ascending. A type outside the four listed, such
// as eOther, ranks last but is still usable.
std::uint8_t device_type_rank(vk::PhysicalDeviceType type) {
    switch (type) {
        case vk::PhysicalDeviceType::eDiscreteGpu: return 0;
        case vk::PhysicalDeviceType::eIntegratedGpu: return 1;
        case vk::PhysicalDeviceType::eVirtualGpu: return 2;
        case vk::PhysicalDeviceType::eCpu: return 3;
        default: return 4;
    }
}

// Takes the first family that can compute, even if it also does graphics. The position in the
// vector is used as the Vulkan family index, so the list must keep the driver's order. Flags of
// {transfer, graphics|compute, compute} give 1.
std::optional<std::uint32_t> compute_family(const std::vector<vk::QueueFlags>& families) {
    for (std::size_t i = 0; i < families.size(); ++i)
        if (families[i] & vk::QueueFlagBits::eCompute) return static_cast<std::uint32_t>(i);
    return std::nullopt;
}

// The usable version is the lower of the two, and it must be at least 1.2, the version that
// brought the Vulkan12Features structure used below. A 1.3 device under a 1.0 instance counts as
// 1.0 and is refused; a 1.2 device under a 1.3 instance counts as 1.2 and passes.
bool version_acceptable(std::uint32_t device_version, std::uint32_t instance_version) {
    std::uint32_t v = std::min(device_version, instance_version);
    std::uint32_t major = VK_API_VERSION_MAJOR(v), minor = VK_API_VERSION_MINOR(v);
    if (major == 0) return false;
    if (major == 1) return minor >= 2;
    return true;
}

static bool has_extension(const std::vector<std::string>& extensions, const std::string& name) {
    return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
}

static bool ray_query_extensions_present(const std::vector<std::string>& extensions) {
    // The begin and end iterators come from separate calls, so ray_query_extensions() has to
    // return a reference to one and the same list.
    return std::all_of(ray_query_extensions().begin(), ray_query_extensions().end(),
                       [&](const std::string& e) { return has_extension(extensions, e); });
}

// Missing compute, version or scalar layout rejects the device, while missing ray query merely
// clears a flag. `physical` is left unset here; check_device fills it in.
std::optional<DeviceCandidate> accept_device(const DeviceDescription& device, std::uint32_t instance_version,
                                             const std::function<bool()>& ray_query_disabled) {
    auto family = compute_family(device.queue_families);
    if (!family) return std::nullopt;
    if (!version_acceptable(device.api_version, instance_version)) return std::nullopt;
    if (!device.features.scalar_block_layout) return std::nullopt;
    DeviceCandidate c;
    c.name = device.name;
    c.compute_family = *family;
    c.rank = device_type_rank(device.type);
    c.ray_query = false;
    // The callback is asked only once the device has passed the hard requirements. When it answers
    // true, the device stays usable but is treated as one without ray query.
    if (!ray_query_disabled()) {
        bool all = ray_query_extensions_present(device.extensions) && device.features.ray_query &&
                   device.features.acceleration_structure;
        // Buffer addresses are part of the condition because acceleration-structure builds take
        // their inputs as device addresses.
        c.ray_query = all && device.features.buffer_device_address;
    }
    return c;
}

// Ray query outweighs the device type: an integrated GPU with it (rank 1) goes ahead of a discrete
// GPU without it (rank 0). The sort is stable, so devices that tie stay in the order the driver
// listed them.
void rank_candidates(std::vector<DeviceCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const DeviceCandidate& a, const DeviceCandidate& b) {
        if (a.ray_query != b.ray_query) return a.ray_query;
        return a.rank < b.rank;
    });
}

// The variable's presence counts, whatever its value, the empty value included.
static bool ray_query_disabled_by_environment() {
#if defined(_WIN32)
    SetLastError(ERROR_SUCCESS);  // an empty value may return 0 without setting an error
    // Without a buffer the call returns the size the value would need, terminator included, so a
    // value of one character gives 2. On a zero result the error code tells a missing variable
    // from an empty one.
    return GetEnvironmentVariableA("TANDREL_NO_RAY_QUERY", nullptr, 0) != 0 ||
           GetLastError() != ERROR_ENVVAR_NOT_FOUND;
#else
    return std::getenv("TANDREL_NO_RAY_QUERY") != nullptr;
#endif
}

// Fills a DeviceDescription from the driver and leaves the verdict to accept_device. The wrapper
// calls here can throw, so callers run it inside vk_call, as list_candidates does.
std::optional<DeviceCandidate> check_device(const vk::raii::PhysicalDevice& device, std::uint32_t instance_version) {
    // Steps that need only Vulkan 1.0 calls come first, so a 1.0 instance rejects every device
    // before any later call.
    DeviceDescription d;
    auto properties = device.getProperties();
    d.name = properties.deviceName.data();
    d.type = properties.deviceType;
    d.api_version = properties.apiVersion;
    for (const auto& f : device.getQueueFamilyProperties()) d.queue_families.push_back(f.queueFlags);
    // accept_device repeats these two tests, but they have to hold before the feature query below,
    // which is core Vulkan only from 1.1 and is given a 1.2 structure.
    if (!compute_family(d.queue_families) || !version_acceptable(d.api_version, instance_version))
        return std::nullopt;

    for (const auto& e : device.enumerateDeviceExtensionProperties()) d.extensions.emplace_back(e.extensionName.data());
    bool rq_extensions = ray_query_extensions_present(d.extensions);
    vk::PhysicalDeviceFeatures2 features{};
    vk::PhysicalDeviceVulkan12Features v12{};
    vk::PhysicalDeviceAccelerationStructureFeaturesKHR as{};
    vk::PhysicalDeviceRayQueryFeaturesKHR rq{};
    features.pNext = &v12;
    // The two extension structures may join the chain only when the device offers their
    // extensions. Left out, they keep their zero values and read as unsupported.
    if (rq_extensions) {
        v12.pNext = &as;
        as.pNext = &rq;
    }
    // This goes through the raw function pointer; the cast works because the C++ structures have
    // the same layout as the C ones. One call fills every structure linked through pNext.
    auto& dispatcher = *device.getDispatcher();
    dispatcher.vkGetPhysicalDeviceFeatures2(static_cast<VkPhysicalDevice>(*device),
                                            reinterpret_cast<VkPhysicalDeviceFeatures2*>(&features));
    d.features.scalar_block_layout = v12.scalarBlockLayout;
    d.features.buffer_device_address = v12.bufferDeviceAddress;
    d.features.acceleration_structure = as.accelerationStructure;
    d.features.ray_query = rq.rayQuery;

    auto candidate = accept_device(d, instance_version, ray_query_disabled_by_environment);
    // The copied handle travels with the candidate, and create_device insists on finding it there.
    if (candidate) candidate->physical = std::make_shared<vk::raii::PhysicalDevice>(device);
    return candidate;
}

std::vector<DeviceCandidate> filter_candidates(const std::vector<vk::raii::PhysicalDevice>& devices,
                                               std::uint32_t instance_version) {
    std::vector<DeviceCandidate> out;
    for (const auto& d : devices)
        if (auto c = check_device(d, instance_version)) out.push_back(std::move(*c));
    return out;
}

// The driver may call this from whichever thread made the reported call, hence the lock around the
// shared error list. A missing message is treated as an empty string.
static VKAPI_ATTR VkBool32 VKAPI_CALL record_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    const char* text = data && data->pMessage ? data->pMessage : "";
    if (seams::state().echo_validation) {
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // Warnings also arrive, because the messenger subscribes to them, but they are at most echoed;
    // just errors are kept.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        auto& s = seams::state();
        std::lock_guard lock(s.mutex);
        s.validation_errors.emplace_back(text);
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would make it
    // fail.
    return VK_FALSE;
}

// Takes over the caller's share of the library and stores it in the returned Instance beside the
// loader context and the handle, so that the loaded functions stay available while someone holds
// the Instance.
static tl::expected<std::shared_ptr<Instance>, GpuError> create_instance(std::shared_ptr<VulkanLibrary> library) {
    vk::raii::Context vk_context(library->get_instance_proc_addr());
    std::uint32_t api = instance_api_version(library->instance_version());
    vk::ApplicationInfo app{};
    app.apiVersion = api;
    vk::InstanceCreateInfo info{};
    info.pApplicationInfo = &app;

    // Test builds that asked for it also get a messenger recording the validation layer's
    // reports; programs create the instance with no layers and no extensions.
    std::vector<const char*> extensions;
    bool messenger = false;
    if (seams::state().record_validation) {
        // If the enumeration throws, `messenger` stays false and the instance is created without
        // the extension instead of failing.
        try {
            for (const auto& e : vk_context.enumerateInstanceExtensionProperties())
                if (std::string_view(e.extensionName.data()) == VK_EXT_DEBUG_UTILS_EXTENSION_NAME) messenger = true;
        } catch (const vk::SystemError&) {
        }
        if (messenger) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();

    auto instance = vk_call([&] { return vk::raii::Instance(vk_context, info); });
    if (!instance) return tl::unexpected(GpuError::refused(instance.error()));
    // From here on the handle lives in `out`; the local `instance` has been moved from, which is
    // why the messenger below is created on out->instance.
    auto out = std::shared_ptr<Instance>(new Instance{std::move(library), std::move(vk_context), std::move(*instance),
                                                      api, std::nullopt, {}});
    if (messenger) {
        out->enabled_extensions.emplace_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        vk::DebugUtilsMessengerCreateInfoEXT m{};
        m.messageSeverity = vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning |
                            vk::DebugUtilsMessageSeverityFlagBitsEXT::eError;
        m.messageType = vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                        vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
                        vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance;
        m.pfnUserCallback = &record_message;
        // Failure to create the messenger is tolerated: the instance is still returned, with no
        // messenger in it.
        auto created = vk_call([&] { return vk::raii::DebugUtilsMessengerEXT(out->instance, m); });
        if (created) out->messenger.emplace(std::move(*created));
    }
    return out;
}

// The instance is returned with the candidates because their physical devices belong to it. An
// empty list counts as success here, and open_device turns it into an error.
tl::expected<CandidateList, GpuError> list_candidates() {
    auto library = vulkan_library();
    if (!library) return tl::unexpected(GpuError::NoDriver{library.error()});
    auto instance = create_instance(*library);
    if (!instance) return tl::unexpected(instance.error());
    auto devices = vk_call([&] { return vk::raii::PhysicalDevices((*instance)->instance); });
    if (!devices) return tl::unexpected(GpuError::vulkan(devices.error()));
    std::vector<vk::raii::PhysicalDevice> list(devices->begin(), devices->end());
    // Reading a device's properties can fail in the driver too.
    auto accepted = vk_call([&] { return filter_candidates(list, (*instance)->api_version); });
    if (!accepted) return tl::unexpected(GpuError::vulkan(accepted.error()));
    CandidateList out{*instance, std::move(*accepted)};
    rank_candidates(out.candidates);
    return out;
}

// Needs a candidate whose `physical` is set. The queue family and extensions are checked against
// the device again, while feature support is taken from the candidate's ray_query flag.
tl::expected<OpenedDevice, GpuError> create_device(const std::shared_ptr<Instance>& instance,
                                                   const DeviceCandidate& candidate) {
    ensure(candidate.physical != nullptr, "a device candidate without its physical device");
    const vk::raii::PhysicalDevice& physical = *candidate.physical;
    const bool rq = candidate.ray_query;

    // One compute queue at priority 0.5.
    const float priority = 0.5f;
    vk::DeviceQueueCreateInfo queue_info{};
    queue_info.queueFamilyIndex = candidate.compute_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    std::vector<std::string> extension_names;
    if (rq) extension_names = ray_query_extensions();
    std::vector<const char*> extensions;
    // These pointers lead into the strings of `extension_names`, so that vector must stay
    // unchanged until the device has been created; it is moved away only after that.
    for (const auto& e : extension_names) extensions.push_back(e.c_str());

    // Scalar block layout always; the ray-query features with the flag. Nothing else.
    vk::PhysicalDeviceFeatures2 features{};
    vk::PhysicalDeviceVulkan12Features v12{};
    vk::PhysicalDeviceAccelerationStructureFeaturesKHR as{};
    vk::PhysicalDeviceRayQueryFeaturesKHR rqf{};
    v12.scalarBlockLayout = VK_TRUE;
    features.pNext = &v12;
    // The ray-query structures are linked in only together with their extensions, since a chained
    // structure of an extension that is not enabled would make the request invalid.
    if (rq) {
        v12.bufferDeviceAddress = VK_TRUE;
        as.accelerationStructure = VK_TRUE;
        rqf.rayQuery = VK_TRUE;
        v12.pNext = &as;
        as.pNext = &rqf;
    }

    // Check the request before the driver sees it.
    auto families = physical.getQueueFamilyProperties();
    auto offered_list = vk_call([&] { return physical.enumerateDeviceExtensionProperties(); });
    if (!offered_list) return tl::unexpected(GpuError::refused(offered_list.error()));
    // Valid indices end one below the count: with 3 families, 2 passes and 3 is refused.
    if (candidate.compute_family >= families.size())
        return tl::unexpected(GpuError::invalid(
            "info.queue_create_infos[0].queue_family_index",
            fmt::format("is {} but the device has {} queue families", candidate.compute_family, families.size()),
            {"VUID-VkDeviceQueueCreateInfo-queueFamilyIndex-00381"}));
    std::set<std::string> offered;
    for (const auto& e : *offered_list) offered.emplace(e.extensionName.data());
    // The index in the error matches the position in ppEnabledExtensionNames, as both lists were
    // filled in the same order.
    for (std::size_t i = 0; i < extension_names.size(); ++i)
        if (!offered.count(extension_names[i]))
            return tl::unexpected(GpuError::invalid(fmt::format("info.enabled_extensions[{}]", i),
                                                    fmt::format("the device does not offer {}", extension_names[i]),
                                                    {"VUID-vkCreateDevice-ppEnabledExtensionNames-01387"}));

    vk::DeviceCreateInfo info{};
    // Features are passed through the chain, so pEnabledFeatures has to stay null; Vulkan does not
    // allow both at once.
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();

    auto device = vk_call([&] { return vk::raii::Device(physical, info); });
    if (!device) return tl::unexpected(GpuError::refused(device.error()));

    VkQueue raw_queue = VK_NULL_HANDLE;
    // Queue index 0 is the one that exists, as a single queue was requested for this family.
    device->getDispatcher()->vkGetDeviceQueue(static_cast<VkDevice>(**device), candidate.compute_family, 0, &raw_queue);
    if (raw_queue == VK_NULL_HANDLE) return tl::unexpected(GpuError::no_suitable_device());
    // The queue wrapper is built from `*device` before the next step moves the device away.
    vk::raii::Queue queue(*device, raw_queue);

    // The Device comes first because the Queue takes a share of it, which keeps the device alive
    // as long as the queue.
    auto shared_device = std::make_shared<Device>(instance, physical, std::move(*device), candidate.compute_family, rq,
                                                  std::move(extension_names));
    auto shared_queue = std::make_shared<Queue>(shared_device, std::move(queue), candidate.compute_family);
    return OpenedDevice{std::move(shared_device), std::move(shared_queue), candidate.name, rq};
}

tl::expected<OpenedDevice, GpuError> open_device() {
    auto list = list_candidates();
    if (!list) return tl::unexpected(list.error());
    if (list->candidates.empty()) return tl::unexpected(GpuError::no_suitable_device());
    // Just the front candidate is tried. If its creation fails, that error is returned and the
    // next candidate is not attempted.
    return create_device(list->instance, list->candidates.front());
}

}  // namespace context
}  // namespace tandrel::gpu
