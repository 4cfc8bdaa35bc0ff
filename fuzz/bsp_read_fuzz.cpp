// Fuzzes the level readers: `bsp::read` and `lit::read` on the same bytes. A level that reads
// must write back, re-encode and answer every query without failing; reading the written image
// again must succeed and give the same parsed level.

#include "mornet/bsp.hpp"
#include "mornet/lit.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void exercise_queries(const mornet::bsp::Bsp& level, std::span<const std::uint8_t> rgb) {
    // Bounded so a large input does not turn every case into a slow one.
    const std::size_t faces = std::min<std::size_t>(level.faces.size(), 64);
    for (std::size_t i = 0; i < faces; ++i) {
        const auto& f = level.faces[i];
        (void)level.face_vertices(f);
        auto ext = level.face_extents(i);
        (void)ext.luxel_count();
        (void)level.luxel_position(f, ext, 1, 1);
        (void)level.face_has_lightmap(i);
        (void)level.sample_lightmap(i, {1, 2, 3});
        (void)level.sample_lightmap(i, {1, 2, 3}, rgb);
    }
    if (level.faces.size() <= 256) {
        (void)level.trace_down({0, 0, 0}, 4096);
        (void)level.light_at({0, 0, 64}, 4096, 16, rgb);
        (void)mornet::bsp::lightmap_spans_end(level.lightmap_spans());
    }
    (void)level.vis_row_bytes();
    for (std::int32_t node : {0, 1, -1})
        for (mornet::bsp::Vec3 p : {mornet::bsp::Vec3{0, 0, 0}, mornet::bsp::Vec3{1, -1, 0.5f}})
            (void)level.point_in_solid(node, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);

    if (auto lit = mornet::lit::read(bytes)) {
        check(lit->encode().size() == size);
    } else {
        (void)lit.error().message();
    }

    auto level = mornet::bsp::read(bytes);
    if (!level) {
        (void)level.error().message();
        return 0;
    }
    auto image = mornet::bsp::write(*level);
    auto again = mornet::bsp::read(image);
    check(again.has_value());
    // Float records may hold NaN, so the level is compared through its bytes.
    check(again->raw_lumps == level->raw_lumps && again->textures == level->textures &&
          again->faces == level->faces && again->entities == level->entities && again->bsp2 == level->bsp2);
    check(again->bspx.size() == level->bspx.size());
    for (std::size_t i = 0; i < level->bspx.size(); ++i)
        check(again->bspx[i].data == level->bspx[i].data &&
              (level->bspx[i].name.size() <= 23 ? again->bspx[i].name == level->bspx[i].name
                                                : level->bspx[i].name.starts_with(again->bspx[i].name) &&
                                                      again->bspx[i].name.size() >= 20));
    check(mornet::bsp::write(*again) == image);

    exercise_queries(*level, level->lighting);
    auto copy = *level;
    copy.encode_lumps();
    (void)mornet::bsp::write(copy);
    copy.compact_planes();
    return 0;
}
