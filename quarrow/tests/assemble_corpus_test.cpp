#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <mornet/files.hpp>

#include "assemble_pipeline.hpp"
#include "quarrow/texture_phase.hpp"
#include "corpus.hpp"

using namespace assemble_pipeline;

// Real maps assemble into levels whose every index is in range and that read back; with
// QUARROW_TEST_OUT set, the levels are written there for a look in an engine.
TEST(AssembleCorpus, RealMaps) {
    REQUIRE_CORPUS(dir);
    const char* maps[] = {
        "lq-2020-03/maps/src/test.map",
        "lq-2020-03/maps/src/starttest.map",
        "lq-2023-12-08/lq1/maps/src/misc/slope.map",
        "lq-2023-12-08/lq1/maps/src/dm/lqdm2.map",
        "lq-2023-12-08/lq1/maps/src/misc/start.map",
        "lq-2023-12-08/lq1/maps/src/dm/lqdm8.map",
        "lq-2023-12-08/lq1/maps/src/e1/e1m3.map",
    };
    for (const char* rel : maps) {
        const auto path = dir / rel;
        auto bytes = mornet::files::read(path);
        ASSERT_TRUE(bytes.has_value()) << rel;
        const std::string text(bytes->begin(), bytes->end());
        auto c = compile(text, true, false);
        auto brushes = lib::collect_brushes(c.map.entities, lib::EntityClasses::standard());
        lib::Options options;
        auto textures = lib::texture_phase(c.level, c.map.entities, brushes.texture_names.names, path, options);
        ASSERT_TRUE(textures.has_value()) << rel << ": " << textures.error();
        c.level.encode_lumps();
        SCOPED_TRACE(rel);
        EXPECT_FALSE(c.leaked);
        expect_indices_in_range(c.level);
        for (const auto& t : c.level.texinfo) EXPECT_LT(t.miptex, c.level.textures.size());
        EXPECT_GT(c.level.faces.size(), 0u);
        // World faces look into open space: just in front of a face is not solid, just behind it
        // is solid for most of them (liquid surfaces and detail are the exceptions). Faces under
        // detail walls and fences lie inside them, which the level stores as solid.
        const auto& b = c.level;
        std::size_t front_solid = 0, back_solid = 0;
        for (std::int32_t f = 0; f < b.models[0].face_count; ++f) {
            const auto& face = b.faces[static_cast<std::size_t>(f)];
            const auto corners = b.face_vertices(face);
            std::array<float, 3> centre{0, 0, 0};
            for (const auto& v : corners)
                for (int a = 0; a < 3; ++a) centre[a] += v[a] / static_cast<float>(corners.size());
            auto n = b.planes[face.plane].normal;
            if (face.side) n = {-n[0], -n[1], -n[2]};
            const std::array<float, 3> ahead{centre[0] + n[0], centre[1] + n[1], centre[2] + n[2]};
            const std::array<float, 3> behind{centre[0] - n[0], centre[1] - n[1], centre[2] - n[2]};
            front_solid += b.point_in_solid(0, ahead) ? 1 : 0;
            back_solid += b.point_in_solid(0, behind) ? 1 : 0;
        }
        const auto world_faces = static_cast<std::size_t>(b.models[0].face_count);
        const bool walls = text.find("func_detail_wall") != text.npos || text.find("func_detail_fence") != text.npos;
        if (!walls) {
            EXPECT_LE(front_solid * 100, world_faces) << front_solid << " of " << world_faces;
        }
        EXPECT_GE(back_solid * 10, world_faces * 7) << back_solid << " of " << world_faces;

        auto image = mornet::bsp::write(c.level);
        auto back = mornet::bsp::read(image);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(mornet::bsp::write(*back), image);
        if (const char* out = std::getenv("QUARROW_TEST_OUT"))
            std::ofstream(std::filesystem::path(out) / path.filename().replace_extension("bsp"), std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
}
