// Device acceptance and ranking, memory-type choice and barrier planning, on made-up inputs.

#include <gtest/gtest.h>

#include "gpu-context/context.hpp"
#include "gpu-context/dispatch.hpp"
#include "gpu-context/memory.hpp"

namespace gpu = tandrel::gpu;
using QF = vk::QueueFlagBits;
using PT = vk::PhysicalDeviceType;

namespace {

const std::uint32_t v1_0 = VK_MAKE_API_VERSION(0, 1, 0, 0);
const std::uint32_t v1_1 = VK_MAKE_API_VERSION(0, 1, 1, 0);
const std::uint32_t v1_2 = VK_MAKE_API_VERSION(0, 1, 2, 0);
const std::uint32_t v1_4 = VK_MAKE_API_VERSION(0, 1, 4, 305);
// Passing this loader version through instance_api_version gives 1.3.281, so accept() judges
// devices against that unless a test hands in another instance version.
const std::uint32_t instance = gpu::instance_api_version(VK_MAKE_API_VERSION(0, 1, 3, 239));

// Builds a description that passes each acceptance test and supports ray query. Tests copy it and
// spoil one property, so a changed result can be traced to that property. The default type is CPU,
// which is why an untouched device has rank 3.
gpu::DeviceDescription full(std::string name, PT type = PT::eCpu) {
    gpu::DeviceDescription d;
    d.name = std::move(name);
    d.type = type;
    d.api_version = v1_4;
    d.queue_families = {QF::eGraphics | QF::eCompute | QF::eTransfer};
    d.extensions = gpu::ray_query_extensions();
    // Filled by position: a feature field appended to the struct later would keep its default
    // here, and tests that expect a fully capable device could start to fail.
    d.features = {true, true, true, true};
    return d;
}

std::optional<gpu::DeviceCandidate> accept(const gpu::DeviceDescription& d, std::uint32_t inst = instance,
                                           bool no_ray_query = false) {
    // accept_device takes the ray query override as a callable. Answering it with a fixed value
    // keeps the results independent of the environment the tests run in.
    return gpu::context::accept_device(d, inst, [&] { return no_ray_query; });
}

}  // namespace

TEST(InstanceVersion, FromLoaderVersion) {
    // A loader at 1.1 or later yields 1.3.281, whether it is older (1.1.0) or just has a lower
    // patch (1.3.239). A 1.0 loader's version comes back unchanged, because a Vulkan 1.0
    // implementation may refuse an instance that asks for more than 1.0.
    EXPECT_EQ(gpu::instance_api_version(VK_MAKE_API_VERSION(0, 1, 3, 239)), VK_MAKE_API_VERSION(0, 1, 3, 281));
    EXPECT_EQ(gpu::instance_api_version(v1_1), VK_MAKE_API_VERSION(0, 1, 3, 281));
    EXPECT_EQ(gpu::instance_api_version(VK_MAKE_API_VERSION(0, 1, 0, 61)), VK_MAKE_API_VERSION(0, 1, 0, 61));
}

TEST(AcceptDevice, Rejections) {
    struct Case {
        const char* what;
        gpu::DeviceDescription device;
        std::uint32_t instance_version;
    };
    std::vector<Case> cases;
    auto no_compute = full("no compute");
    // Graphics support does not imply compute here: some family must carry the compute bit itself.
    no_compute.queue_families = {QF::eGraphics, QF::eTransfer};
    cases.push_back({"no compute family", no_compute, instance});
    auto no_families = full("no families");
    no_families.queue_families = {};
    cases.push_back({"no queue family at all", no_families, instance});
    auto v11 = full("1.1");
    // The patch number of 300 must not make up for a minor version below 2.
    v11.api_version = VK_MAKE_API_VERSION(0, 1, 1, 300);
    cases.push_back({"device 1.1", v11, instance});
    auto v0 = full("0.9");
    // Minor 9 is above 2, so a check that looked at the minor number alone would let this device
    // through.
    v0.api_version = VK_MAKE_API_VERSION(0, 0, 9, 0);
    cases.push_back({"major 0", v0, instance});
    auto no_scalar = full("no scalar");
    no_scalar.features.scalar_block_layout = false;
    cases.push_back({"no scalar block layout", no_scalar, instance});
    // A 1.0 loader: the instance asks for 1.0, so even a 1.4 device is judged as 1.0.
    cases.push_back({"1.0 instance", full("modern"), gpu::instance_api_version(v1_0)});
    for (const auto& c : cases) EXPECT_FALSE(accept(c.device, c.instance_version)) << c.what;
}

TEST(AcceptDevice, Acceptances) {
    auto c = accept(full("lavapipe"));
    // ASSERT rather than EXPECT, since the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "lavapipe");
    EXPECT_EQ(c->compute_family, 0u);
    EXPECT_TRUE(c->ray_query);
    EXPECT_EQ(c->rank, 3);

    auto v12 = full("1.2");
    v12.api_version = v1_2;
    EXPECT_TRUE(accept(v12));
    auto v2 = full("2.0");
    // The reverse of the 0.9 case: minor 0 is below 2, but the higher major decides. The instance
    // is 2.0 as well, so judging the device by the lower of the two versions still leaves 2.0.
    v2.api_version = VK_MAKE_API_VERSION(0, 2, 0, 0);
    EXPECT_TRUE(accept(v2, VK_MAKE_API_VERSION(0, 2, 0, 0)));

    // The lowest-numbered compute family, whatever else it offers.
    auto two = full("two families");
    two.queue_families = {QF::eGraphics | QF::eCompute, QF::eCompute};
    EXPECT_EQ(accept(two)->compute_family, 0u);
    auto later = full("compute later");
    later.queue_families = {QF::eGraphics, QF::eTransfer, QF::eCompute | QF::eTransfer, QF::eCompute};
    EXPECT_EQ(accept(later)->compute_family, 2u);
}

TEST(AcceptDevice, RayQueryFlag) {
    struct Case {
        const char* what;
        std::function<void(gpu::DeviceDescription&)> change;
        bool no_ray_query;
        bool expected;
    };
    // Losing ray query only clears the flag; the device itself stays accepted. The deferred host
    // operations case keeps two extensions and drops the one that VK_KHR_acceleration_structure
    // depends on, so a partial list must count as no support.
    const std::vector<Case> cases{
        {"all present", [](auto&) {}, false, true},
        {"TANDREL_NO_RAY_QUERY present", [](auto&) {}, true, false},
        {"no buffer device address", [](auto& d) { d.features.buffer_device_address = false; }, false, false},
        {"no rayQuery feature", [](auto& d) { d.features.ray_query = false; }, false, false},
        {"no accelerationStructure feature", [](auto& d) { d.features.acceleration_structure = false; }, false, false},
        {"no deferred host operations", [](auto& d) { d.extensions = {"VK_KHR_acceleration_structure", "VK_KHR_ray_query"}; },
         false, false},
        {"no extensions", [](auto& d) { d.extensions.clear(); }, false, false},
    };
    for (const auto& c : cases) {
        auto d = full(c.what);
        c.change(d);
        auto candidate = accept(d, instance, c.no_ray_query);
        ASSERT_TRUE(candidate) << c.what;
        EXPECT_EQ(candidate->ray_query, c.expected) << c.what;
    }
}

TEST(AcceptDevice, EnvironmentAskedOnlyAfterTheThreeTests) {
    int asked = 0;
    // The comma expression counts the call and then answers false. Capturing by reference keeps
    // the count right even if the callable is copied.
    auto ask = [&] { return ++asked, false; };
    auto bad = full("no scalar");
    bad.features.scalar_block_layout = false;
    EXPECT_FALSE(gpu::context::accept_device(bad, instance, ask));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(gpu::context::accept_device(full("good"), instance, ask));
    EXPECT_EQ(asked, 1);
}

TEST(AcceptDevice, TypeRanks) {
    // Lower ranks are preferred. They are not Vulkan's own enum values, which number Other 0 and
    // DiscreteGpu 2, so casting the type would give a different order.
    const std::vector<std::pair<PT, int>> ranks{
        {PT::eDiscreteGpu, 0}, {PT::eIntegratedGpu, 1}, {PT::eVirtualGpu, 2}, {PT::eCpu, 3}, {PT::eOther, 4}};
    for (auto [type, rank] : ranks) EXPECT_EQ(accept(full("d", type))->rank, rank) << vk::to_string(type);
}

// Takes descriptions through acceptance and ranking as a caller would, and returns the names in
// preference order. Rejected devices give an empty optional and never reach rank_candidates, which
// reorders the list in place.
static std::vector<std::string> ranked(std::vector<gpu::DeviceDescription> devices) {
    std::vector<gpu::DeviceCandidate> list;
    for (const auto& d : devices)
        if (auto c = accept(d)) list.push_back(*c);
    gpu::context::rank_candidates(list);
    std::vector<std::string> names;
    for (const auto& c : list) names.push_back(c.name);
    return names;
}

TEST(RankCandidates, Order) {
    auto discrete_plain = full("discrete", PT::eDiscreteGpu);
    discrete_plain.extensions.clear();
    auto integrated_rq = full("integrated", PT::eIntegratedGpu);
    // Ray query outweighs the type: the discrete device has the better rank, 0 against 1, but
    // lacks the extensions and so comes second.
    EXPECT_EQ(ranked({discrete_plain, integrated_rq}), (std::vector<std::string>{"integrated", "discrete"}));

    // Equal devices keep their enumeration order.
    EXPECT_EQ(ranked({full("first", PT::eDiscreteGpu), full("second", PT::eDiscreteGpu)}),
              (std::vector<std::string>{"first", "second"}));
    auto a = discrete_plain, b = discrete_plain;
    a.name = "first";
    b.name = "second";
    EXPECT_EQ(ranked({a, b}), (std::vector<std::string>{"first", "second"}));

    // Among devices without ray query the type decides: CPU after virtual, before other.
    std::vector<gpu::DeviceDescription> plain;
    // The input is the exact reverse of the expected order, so a ranking that left the list alone
    // would fail.
    for (auto [name, type] : std::vector<std::pair<std::string, PT>>{
             {"other", PT::eOther}, {"cpu", PT::eCpu}, {"virtual", PT::eVirtualGpu}, {"integrated", PT::eIntegratedGpu}}) {
        auto d = full(name, type);
        d.extensions.clear();
        plain.push_back(d);
    }
    EXPECT_EQ(ranked(plain), (std::vector<std::string>{"integrated", "virtual", "cpu", "other"}));
    // A rejected device drops out silently.
    auto old = full("old", PT::eDiscreteGpu);
    old.api_version = v1_1;
    EXPECT_EQ(ranked({old, full("cpu")}), (std::vector<std::string>{"cpu"}));
    EXPECT_TRUE(ranked({old}).empty());
}

TEST(MemoryType, Choice) {
    using MP = vk::MemoryPropertyFlagBits;
    auto type = [](vk::MemoryPropertyFlags f) {
        vk::MemoryType t{};
        t.propertyFlags = f;
        return t;
    };
    // lavapipe: one type with everything; GPU-only data must fall back to it.
    std::vector<vk::MemoryType> one{type(MP::eDeviceLocal | MP::eHostVisible | MP::eHostCoherent | MP::eHostCached)};
    for (auto use : {gpu::MemoryUse::DeviceOnly, gpu::MemoryUse::Upload, gpu::MemoryUse::Readback, gpu::MemoryUse::Shared})
        EXPECT_EQ(gpu::choose_memory_type(one, 1, gpu::memory_properties(use)), 0u);

    // Several types satisfy the same use, so the index shows which one is preferred. Types 1, 2
    // and 3 can all take uploads, but 1 is expected; readback goes to 2, the cached one, and
    // shared data to 3, which is both device-local and host-visible.
    std::vector<vk::MemoryType> discrete{type(MP::eDeviceLocal), type(MP::eHostVisible | MP::eHostCoherent),
                                         type(MP::eHostVisible | MP::eHostCoherent | MP::eHostCached),
                                         type(MP::eDeviceLocal | MP::eHostVisible | MP::eHostCoherent)};
    // Bit i of the mask allows type i, so 0xf allows all four.
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0xf, gpu::memory_properties(gpu::MemoryUse::DeviceOnly)), 0u);
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0xf, gpu::memory_properties(gpu::MemoryUse::Upload)), 1u);
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0xf, gpu::memory_properties(gpu::MemoryUse::Readback)), 2u);
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0xf, gpu::memory_properties(gpu::MemoryUse::Shared)), 3u);
    // Only the allowed types count; the device-only data falls back to a host-visible type.
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0b1010, gpu::memory_properties(gpu::MemoryUse::DeviceOnly)), 3u);
    // Only type 0 is allowed and the host cannot map it. Device-only data may settle for a less
    // suitable type, but readback cannot do without host visibility, so there is no answer. The
    // result is nullopt rather than 0, which is a valid index.
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0b0001, gpu::memory_properties(gpu::MemoryUse::Readback)), std::nullopt);
    EXPECT_EQ(gpu::choose_memory_type(discrete, 0, gpu::memory_properties(gpu::MemoryUse::DeviceOnly)), std::nullopt);
}

namespace {
using gpu::BufferAccess;
using gpu::Stage;
BufferAccess r(std::uint64_t b, Stage s = Stage::Compute) { return {b, s, false}; }
BufferAccess w(std::uint64_t b, Stage s = Stage::Compute) { return {b, s, true}; }
}  // namespace

TEST(DependencyTracker, Hazards) {
    using PS = vk::PipelineStageFlagBits;
    using AF = vk::AccessFlagBits;
    gpu::DependencyTracker t;
    std::vector<BufferAccess> c0{w(1)}, c1{w(2)}, c2{r(1)}, c3{r(1), r(2)}, c4{w(1)}, c5{r(3)};
    EXPECT_TRUE(t.add("write a", c0).empty());
    EXPECT_TRUE(t.add("write b", c1).empty());  // independent
    auto b2 = t.add("read a", c2);               // read after write
    EXPECT_EQ(b2.source_stages, vk::PipelineStageFlags(PS::eComputeShader));
    EXPECT_EQ(b2.source_access, vk::AccessFlags(AF::eShaderWrite));
    EXPECT_EQ(b2.target_access, vk::AccessFlags(AF::eShaderRead));
    // The global barrier before "read a" already made b's write visible too.
    EXPECT_TRUE(t.add("read a and b", c3).empty());
    auto b4 = t.add("write a again", c4);  // write after read (and after write)
    EXPECT_FALSE(b4.empty());
    // Buffer 3 has no earlier access, so no barrier is needed even though the write to buffer 1 is
    // still pending.
    EXPECT_TRUE(t.add("read c", c5).empty());

    const auto& rec = t.records();
    ASSERT_EQ(rec.size(), 6u);
    EXPECT_EQ(rec[2].after, (std::vector<std::size_t>{0}));
    // Command 4 writes buffer 1, which 0 wrote and 2 and 3 read. The list is not shortened,
    // although 0 is already reached through 2. Command 1 is absent because it touched only buffer
    // 2.
    EXPECT_EQ(rec[4].after, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_TRUE(t.depends(0, 2));
    EXPECT_FALSE(t.depends(0, 1));
    EXPECT_FALSE(t.depends(2, 3));  // two reads
    EXPECT_TRUE(t.depends(3, 4));   // write after read
    EXPECT_TRUE(t.ordered(0, 2));
    // Command 3 got no barrier of its own; the one placed before command 2 already separates it
    // from command 1. depends() is about conflicting buffer use, ordered() about barriers in
    // between.
    EXPECT_TRUE(t.ordered(1, 3));
    EXPECT_FALSE(t.ordered(0, 1));
    EXPECT_TRUE(t.ordered(3, 4));
    EXPECT_FALSE(t.ordered(4, 5));
    // Every dependent pair is ordered.
    for (std::size_t i = 0; i < rec.size(); ++i)
        for (std::size_t j = i + 1; j < rec.size(); ++j)
            if (t.depends(i, j)) {
                // A dependent pair that is not ordered would mean a missed barrier. The converse
                // is allowed: commands may be ordered without sharing a buffer.
                EXPECT_TRUE(t.ordered(i, j)) << i << " -> " << j;
            }
}

TEST(DependencyTracker, StagesAndAccesses) {
    using PS = vk::PipelineStageFlagBits;
    using AF = vk::AccessFlagBits;
    gpu::DependencyTracker t;
    // Each command consumes what the previous one wrote: buffer 1 links fill to make args, 2 links
    // that to indirect, and 3 links indirect to the host read.
    std::vector<BufferAccess> fill{w(1, Stage::Transfer)}, args{r(1), w(2)}, indirect{r(2, Stage::Indirect), w(3)},
        host{r(3, Stage::Host)}, again{r(3, Stage::Host)};
    t.add("fill", fill);
    auto b1 = t.add("make args", args);
    EXPECT_EQ(b1.source_stages, vk::PipelineStageFlags(PS::eTransfer));
    EXPECT_EQ(b1.source_access, vk::AccessFlags(AF::eTransferWrite));
    EXPECT_EQ(b1.target_stages, vk::PipelineStageFlags(PS::eComputeShader));
    auto b2 = t.add("indirect", indirect);
    // The command also writes buffer 3 in the compute stage, but nothing used that buffer before,
    // so only the indirect read of buffer 2 shapes the barrier.
    EXPECT_EQ(b2.target_stages, vk::PipelineStageFlags(PS::eDrawIndirect));
    EXPECT_EQ(b2.target_access, vk::AccessFlags(AF::eIndirectCommandRead));
    auto b3 = t.add("host read", host);
    // Host reads need a barrier too: in Vulkan, waiting on a fence does not by itself make device
    // writes visible to the host.
    EXPECT_EQ(b3.target_stages, vk::PipelineStageFlags(PS::eHost));
    EXPECT_EQ(b3.target_access, vk::AccessFlags(AF::eHostRead));
    EXPECT_TRUE(t.add("host read again", again).empty());
    // The fill is ordered before the host read through the chain of barriers.
    EXPECT_TRUE(t.ordered(0, 3));
    EXPECT_TRUE(t.ordered(0, 2));
}

TEST(DependencyTracker, WriteAfterReadIsAnExecutionDependency) {
    gpu::DependencyTracker t;
    std::vector<BufferAccess> read{r(7)}, write{w(7)};
    t.add("read", read);
    auto b = t.add("write", write);
    EXPECT_EQ(b.source_stages, vk::PipelineStageFlags(vk::PipelineStageFlagBits::eComputeShader));
    // A read leaves no written data to make available, so the barrier names a source stage but no
    // source access. Emptiness therefore cannot be judged from the access masks alone.
    EXPECT_FALSE(b.source_access);
    EXPECT_TRUE(t.ordered(0, 1));
}
