/*
 * Checks how map entity keys become flags on texture infos, and how those flags are written as
 * JSON. Most tests build a level whose texture infos differ in axes and texture number, then brush
 * sides with the same values and an owning entity's index. gather_texinfo_flags joins the three: a
 * side leads from its texture info to its owner, whose keys give the flags. The results are
 * compared as JSON values or exact text. The last two tests call the key lookup and the number and
 * blank rules directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quarrow/map_entity.hpp"
#include "quarrow/texinfo_flags.hpp"

using namespace quarrow::lib;
using mornet::map::MapEntity;

namespace {

MapEntity ent(std::initializer_list<std::pair<const std::string, std::string>> props) {
    MapEntity e;
    e.properties = props;
    return e;
}

// A level of `n` texture infos, info i with axes (i, 0, 0, 0), (0, 1, 0, 0) and texture i.
mornet::bsp::Bsp level_of(std::size_t n) {
    mornet::bsp::Bsp b;
    for (std::size_t i = 0; i < n; ++i) {
        // The index goes into both the S axis and the texture number, so no two infos of one level
        // look alike and a side can match one of them only.
        mornet::bsp::TexInfo t;
        t.s_axis = {static_cast<float>(i), 0, 0, 0};
        t.t_axis = {0, 1, 0, 0};
        t.miptex = static_cast<std::uint32_t>(i);
        b.texinfo.push_back(t);
    }
    return b;
}

// A side matching texture info i of `level_of`, owned by `entity`.
tandrel::BrushFace side_for(std::size_t i, std::uint32_t entity) {
    // The values are converted just as in level_of, so the floats are bit for bit the same. The
    // match needs that, as even the sign of a zero counts.
    tandrel::BrushFace s;
    s.s_axis = {static_cast<float>(i), 0, 0, 0};
    s.t_axis = {0, 1, 0, 0};
    s.texture = static_cast<std::uint32_t>(i);
    s.entity = entity;
    return s;
}

}  // namespace

TEST(TexinfoJson, TheExampleFileByteForByte) {
    std::vector<MapEntity> entities = {
        ent({{"classname", "worldspawn"}, {"_minlight_color", "255 128 0"}}),
        ent({{"classname", "func_wall"}, {"_phong", "1"}, {"_minlight", "16"}}),
    };
    // Thirteen infos make index 12 valid. It is needed to show the key order, since "12" sorts
    // before "3" as text.
    auto level = level_of(13);
    level.texinfo[12].flags = 1;
    // Side 3 belongs to the func_wall and side 12 to worldspawn. Info 12 therefore joins
    // is_special, from its own flags, with the colour from the world's keys.
    auto flags = gather_texinfo_flags(entities, level, {side_for(3, 1), side_for(12, 0)});
    const std::string expected =
        "{\n"
        "  \"12\": {\n"
        "    \"is_special\": true,\n"
        "    \"minlight_color\": [\n"
        "      255.0,\n"
        "      128.0,\n"
        "      0.0\n"
        "    ]\n"
        "  },\n"
        "  \"3\": {\n"
        "    \"minlight\": 16.0,\n"
        "    \"phong_angle\": 89.0\n"
        "  }\n"
        "}";
    EXPECT_EQ(texinfo_json_text(flags), expected);

    const auto dir = std::filesystem::temp_directory_path() / "quarrow_texinfo_test";
    std::filesystem::create_directories(dir);
    // The map's path goes in and the extension is replaced, so the file appears as
    // start.texinfo.json. The value returned is the number of texture infos written, here 12 and
    // 3.
    auto written = write_texinfo_json(dir / "start.map", flags);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, 2u);
    // Binary mode keeps line endings as they are on disk, so a translated newline would show up as
    // a difference.
    std::ifstream in(dir / "start.texinfo.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), expected);

    // A side whose owner sets no relevant key adds no entry, and the empty result prints as an
    // object, not as null.
    auto empty = gather_texinfo_flags({ent({{"classname", "worldspawn"}})}, level_of(4), {side_for(1, 0)});
    EXPECT_EQ(texinfo_json_text(empty), "{}");
    EXPECT_EQ(texinfo_json_path("maps/start.map"), std::filesystem::path("maps/start.texinfo.json"));
    EXPECT_EQ(texinfo_json_path("maps/start"), std::filesystem::path("maps/start.texinfo.json"));

    // The parent folders do not exist, so the file cannot be opened. Searching with rfind from
    // position 0 tests for a prefix: the path is fixed, while the reason after it may vary.
    auto failed = write_texinfo_json(dir / "no" / "such" / "folder" / "x.map", flags);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("cannot write " + (dir / "no" / "such" / "folder" / "x.texinfo.json").string() + ": ", 0),
              0u)
        << failed.error();
    std::filesystem::remove_all(dir);
}

TEST(TexinfoFlags, Rules) {
    struct Case {
        const char* name;
        // Keys added to entity 0 (worldspawn) and to entity 1, which owns the one side.
        std::vector<std::pair<std::string, std::string>> world, owner;
        const char* classname;
        const char* json;  // the flags of texture info 0, dumped compactly
    };
    // An expected "null" means that info 0 got no entry at all. A null inside an object is
    // different: the flag is set, but JSON has no NaN or infinity, so the library prints null.
    // _lightignore goes by its text, not its number: "0" leaves the flag off, while "0.0" and an
    // empty value turn it on. An angle outranks _phong, so "0" with 60 still gives 60.0, and
    // _phong 1 alone gives 89.0.
    const Case cases[] = {
        {"phong angle alone", {}, {{"_phong_angle", "45"}}, "func_wall", R"({"phong_angle":45.0})"},
        {"phong 1 alone", {}, {{"_phong", "1"}}, "func_wall", R"({"phong_angle":89.0})"},
        {"phong 0 alone", {}, {{"_phong", "0"}}, "func_wall", "null"},
        {"phong 0 with an angle", {}, {{"_phong", "0"}, {"_phong_angle", "60"}}, "func_wall",
         R"({"phong_angle":60.0})"},
        {"two colour numbers", {}, {{"_minlight_color", "255 128"}}, "func_wall", "null"},
        {"colour pieces that do not parse are dropped", {}, {{"_minlight_color", "255 x 128 64"}}, "func_wall",
         R"({"minlight_color":[255.0,128.0,64.0]})"},
        {"mincolor is the second choice", {}, {{"_mincolor", "1 2 3"}}, "func_wall",
         R"({"minlight_color":[1.0,2.0,3.0]})"},
        {"lightignore 0", {}, {{"_lightignore", "0"}}, "func_wall", "null"},
        {"lightignore 0.0", {}, {{"_lightignore", "0.0"}}, "func_wall", R"({"no_minlight":true})"},
        {"lightignore empty", {}, {{"_lightignore", ""}}, "func_wall", R"({"no_minlight":true})"},
        {"minlight nan", {}, {{"_minlight", "nan"}}, "func_wall", R"({"minlight":null})"},
        {"minlight with Unicode blanks", {}, {{"_minlight", "\u3000 +1e1\u00a0"}}, "func_wall",
         R"({"minlight":10.0})"},
        {"minlight not a number", {}, {{"_minlight", "10x"}}, "func_wall", "null"},
        {"detail takes the world's minlight", {{"_minlight", "20"}}, {}, "func_detail", R"({"minlight":20.0})"},
        {"a door does not", {{"_minlight", "20"}}, {}, "func_door", "null"},
        {"illusionary casts no shadow", {{"_shadow", "1"}}, {}, "func_detail_illusionary", R"({"no_shadow":true})"},
        {"unless it says so", {}, {{"_shadow", "1"}}, "func_detail_illusionary", "null"},
        {"negative shadow", {}, {{"_shadow", "-1"}}, "func_wall", R"({"no_shadow":true})"},
        {"negative dirt, two-sided, alpha, concave", {},
         {{"_dirt", "-1"}, {"_light_twosided", "1"}, {"_light_alpha", "0.5"}, {"_phong_angle_concave", "inf"}},
         "func_wall", R"({"light_alpha":0.5,"light_twosided":true,"no_dirt":true,"phong_angle_concave":null})"},
        {"keys without underscores and with blanks", {}, {{"phong", "1"}, {" _minlight ", "5"}}, "func_wall",
         R"({"minlight":5.0,"phong_angle":89.0})"},
    };
    for (const auto& c : cases) {
        MapEntity world = ent({{"classname", "worldspawn"}});
        for (auto& [k, v] : c.world) world.properties[k] = v;
        MapEntity owner = ent({{"classname", c.classname}});
        for (auto& [k, v] : c.owner) owner.properties[k] = v;
        auto flags = gather_texinfo_flags({world, owner}, level_of(1), {side_for(0, 1)});
        // The missing key is tested first because operator[] would insert it. A default json value
        // dumps as "null", which matches the table's mark for no entry.
        const auto& f = flags.contains("0") ? flags["0"] : nlohmann::json();
        EXPECT_EQ(f.dump(), c.json) << c.name;
    }
}

TEST(TexinfoFlags, OwnersAndOrder) {
    std::vector<MapEntity> entities = {ent({{"classname", "worldspawn"}}),
                                       ent({{"classname", "func_wall"}, {"_minlight", "1"}}),
                                       ent({{"classname", "func_wall"}, {"_minlight", "2"}})};
    // Eleven infos reach index 10. Marking 2 and 10 as special gives them entries without any
    // side.
    auto level = level_of(11);
    level.texinfo[2].flags = 1;
    level.texinfo[10].flags = 1;
    // Two sides with the same axes and texture on different entities: the first decides.
    auto flags = gather_texinfo_flags(entities, level, {side_for(5, 2), side_for(5, 1), side_for(7, 9)});
    EXPECT_EQ(flags["5"]["minlight"], 2.0);
    EXPECT_FALSE(flags.contains("7"));  // an owner past the entity list: nothing but is_special
    auto text = texinfo_json_text(flags);
    EXPECT_LT(text.find("\"10\""), text.find("\"2\""));
    // -0.0 and 0.0 differ in the owner key.
    auto zero = level_of(1);
    // The side's T axis holds +0.0 here. An ordinary float comparison would call the two equal and
    // hand info 0 the _minlight of entity 1; the empty result shows that they are kept apart.
    zero.texinfo[0].t_axis[2] = -0.0f;
    EXPECT_TRUE(gather_texinfo_flags(entities, zero, {side_for(0, 1)}).empty());
}

TEST(MapEntityGet, ExactKeyWinsThenTheLowestMatch) {
    // All three keys match "_phong" once blanks and an underscore are disregarded, and " _phong"
    // sorts first. The exact spelling still wins.
    MapEntity e = ent({{"_phong", "1"}, {"phong", "2"}, {" _phong", "3"}});
    EXPECT_EQ(get(e, "_phong"), "1");
    MapEntity f = ent({{"phong ", "2"}, {" phong", "3"}, {"_phong ", "4"}});
    // " phong" < "_phong " < "phong " in byte order.
    EXPECT_EQ(get(f, "_phong"), "3");
    EXPECT_EQ(get(f, "phong"), "3");
    EXPECT_EQ(get(ent({{"x", "1"}}), "_phong"), std::nullopt);
    // Only one leading underscore is optional, so "__light" is not found under "_light".
    MapEntity g = ent({{"__light", "1"}});
    EXPECT_EQ(get(g, "__light"), "1");
    EXPECT_EQ(get(g, "_light"), std::nullopt);
}

TEST(NumberRule, Texts) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Hexadecimal and "nan(1)" are refused, though strtod would take them. Numbers out of range
    // are not errors: 1e999 becomes infinity and 1e-999 becomes zero.
    const Case cases[] = {
        {"1", 1.0},   {" -2.5e2 ", -250.0}, {"+.5", 0.5},      {"5.", 5.0},         {"1e", std::nullopt},
        {"", std::nullopt}, {"0x10", std::nullopt}, {"1 2", std::nullopt}, {"Infinity", INFINITY}, {"-INF", -INFINITY},
        {"nan(1)", std::nullopt}, {"1e999", INFINITY}, {"1e-999", 0.0}, {".", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;
    // NaN is unequal to itself, so it cannot stand in the table, which compares with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parse_number("NaN")));
    // Unicode blanks split like ASCII ones, and neither a run of blanks nor one at either end
    // yields an empty piece.
    EXPECT_EQ(split_space("\t1\u2003 2\u2028"), (std::vector<std::string_view>{"1", "2"}));
}
