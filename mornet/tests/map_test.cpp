/*
 * Tests the reading of map text at three levels: single numbers, the choice between the two
 * texture syntaxes, and whole files down to their faces. Small texts written here pin the
 * geometry, the texture fields and the exact wording and position of errors. The corpus tests
 * parse map files from disk and compare their counts with a manifest table. They also write the
 * entities out and parse them again, to see that brush blocks and properties survive. Those tests
 * are skipped when the corpus is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mornet/entity.hpp"
#include "mornet/map.hpp"
#include "corpus.hpp"

using namespace mornet;

namespace {

// Gives the message without the "parse failed" prefix that text() adds. Success becomes a marker
// string, so a text that parses unexpectedly shows up as an ordinary mismatch.
std::string error_of(std::string_view text) {
    auto r = map::parse_map(text);
    if (r) return "(parsed)";
    return r.error().message;
}

// Three faces meet at (-64, -64, -16) and three at (64, 64, 16). The texture names cover
// characters that could be mistaken for syntax: a leading brace, a star, a plus, and a space
// inside quotes.
const char* standard_box =
    "// a box\n"
    "{\n\"classname\" \"worldspawn\"\n"
    "{\n"
    "( -64 -64 -16 ) ( -64 -63 -16 ) ( -64 -64 -15 ) __TB_empty 0 0 0 1 1\n"
    "( -64 -64 -16 ) ( -64 -64 -15 ) ( -63 -64 -16 ) {char_trans 0 0 0 1 1\n"
    "( -64 -64 -16 ) ( -63 -64 -16 ) ( -64 -63 -16 ) \"my tex\" 0 0 0 1 1\n"
    "( 64 64 16 ) ( 64 65 16 ) ( 65 64 16 ) sky1 0 0 0 1 1\n"
    "( 64 64 16 ) ( 65 64 16 ) ( 64 64 17 ) *water 0 0 0 1 1\n"
    "( 64 64 16 ) ( 64 64 17 ) ( 64 65 16 ) +0btn 0 0 0 1 1\n"
    "}\n}\n";

// Has the same points and names as the standard box in the same order, so the two parses can be
// compared face by face; just the texture part differs.
const char* valve_box =
    "// Game: Quake\n// Format: Valve\n"
    "{\n\"classname\" \"worldspawn\"\n\"mapversion\" \"220\"\n"
    "{\n"
    "( -64 -64 -16 ) ( -64 -63 -16 ) ( -64 -64 -15 ) __TB_empty [ 0 -1 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
    "( -64 -64 -16 ) ( -64 -64 -15 ) ( -63 -64 -16 ) {char_trans [ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
    "( -64 -64 -16 ) ( -63 -64 -16 ) ( -64 -63 -16 ) \"my tex\" [ -1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n"
    "( 64 64 16 ) ( 64 65 16 ) ( 65 64 16 ) sky1 [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n"
    "( 64 64 16 ) ( 65 64 16 ) ( 64 64 17 ) *water [ -1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
    "( 64 64 16 ) ( 64 64 17 ) ( 64 65 16 ) +0btn [ 0 1 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
    "}\n}\n";

}  // namespace

TEST(MapNumber, Grammar) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        bool ok;
        float value;
        std::size_t length;
    };
    // A sign, dot or e in the wrong place rejects the text, so 1-2 and 1.2.3 yield nothing, while
    // a character foreign to numbers ends it: 0x10 reads as 0 with length 1. Values too large for
    // a float become infinity and those too small become zero, both keeping their sign. The long
    // decimal lies just above 1 + 2^-24, the midpoint between 1 and the next float, so it has to
    // round up.
    const Case cases[] = {
        {"1.5e2", true, 150.0f, 5}, {"+3", true, 3.0f, 2}, {"-.5", true, -0.5f, 3}, {"7.", true, 7.0f, 2},
        {"1.0)", true, 1.0f, 3}, {"0x10", true, 0.0f, 1}, {"1E+2", true, 100.0f, 4}, {"0.1", true, 0.1f, 3},
        {"-0", true, -0.0f, 2}, {"1e39", true, inf, 4}, {"-1e39", true, -inf, 5}, {"1e999999999999", true, inf, 14},
        {"1e-50", true, 0.0f, 5}, {"-1e-50", true, -0.0f, 6}, {"0.000000001e-40", true, 0.0f, 15},
        {"1e-40", true, 1e-40f, 5}, {"3.4028235e38", true, 3.4028235e38f, 12}, {"3.4028236e38", true, inf, 12},
        // Nearest f32 of the decimal itself: rounding through a double first would give 1.0.
        {"1.000000059604644775390625001", true, 1.00000012f, 29},
        {"1-2", false, 0, 0}, {"--1", false, 0, 0}, {"", false, 0, 0}, {".", false, 0, 0}, {"e5", false, 0, 0},
        {"1e", false, 0, 0}, {"1e+", false, 0, 0}, {"+", false, 0, 0}, {"1.2.3", false, 0, 0}, {"x1", false, 0, 0},
    };
    for (auto& c : cases) {
        auto n = map::read_number(c.text);
        ASSERT_EQ(n.has_value(), c.ok) << c.text;
        if (!n) continue;
        EXPECT_EQ(n->length, c.length) << c.text;
        // Comparing bits tells -0 from 0, which compare equal as floats.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(n->value), std::bit_cast<std::uint32_t>(c.value)) << c.text;
    }
}

TEST(MapSyntax, Decision) {
    struct Case {
        const char* text;
        bool valve;
    };
    // A Format comment outranks the faces: with Standard, bracketed axes still give false, and
    // with Valve, plain numbers still give true. White space around the comment is ignored, but
    // its case counts, so the lower-case one is no header. Without a header, a line opening with a
    // parenthesis decides by whether it holds a bracket, and a text with no such line counts as
    // Valve.
    const Case cases[] = {
        {"{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) t 0 0 0 1 1\n}\n}", false},
        {"{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) t [ 1 0 0 0 ] [ 0 1 0 0 ] 0 1 1\n}\n}", true},
        {"// Format: Standard\n{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) t [ 1 0 0 0 ] [ 0 1 0 0 ] 0 1 1\n}\n}", false},
        {"{ \"classname\" \"info_null\" }", true},
        {"", true},
        {"// Format: Valve 2\n{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) t 0 0 0 1 1\n}\n}", false},
        {"  // Format: Valve \r\n{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) t 0 0 0 1 1\n}\n}", true},
        {"// format: valve\n( 0 0 0 )", false},
        {"\xC2\xA0( a [\n", true},
    };
    for (auto& c : cases) EXPECT_EQ(map::is_valve(c.text), c.valve) << c.text;
}

TEST(MapParse, StandardAndValveBoxAgree) {
    auto standard = map::parse_map(standard_box);
    auto valve = map::parse_map(valve_box);
    ASSERT_TRUE(standard) << standard.error().text();
    ASSERT_TRUE(valve) << valve.error().text();
    EXPECT_FALSE(standard->valve);
    EXPECT_TRUE(valve->valve);
    ASSERT_EQ(standard->entities.size(), 1u);
    ASSERT_EQ(valve->entities.size(), 1u);
    auto& sb = standard->entities[0].brushes;
    auto& vb = valve->entities[0].brushes;
    ASSERT_EQ(sb.size(), 1u);
    ASSERT_EQ(vb.size(), 1u);
    ASSERT_EQ(sb[0].faces.size(), 6u);
    ASSERT_EQ(vb[0].faces.size(), 6u);
    const char* names[] = {"__TB_empty", "{char_trans", "my tex", "sky1", "*water", "+0btn"};
    for (std::size_t i = 0; i < 6; ++i) {
        auto& s = sb[0].faces[i];
        auto& v = vb[0].faces[i];
        EXPECT_EQ(s.texture, names[i]);
        EXPECT_EQ(v.texture, names[i]);
        EXPECT_EQ(s.points, v.points);
        EXPECT_EQ(s.plane.point, v.plane.point);
        EXPECT_EQ(s.plane.normal, v.plane.normal);
        EXPECT_TRUE(std::holds_alternative<map::StandardAxes>(s.axes));
        EXPECT_TRUE(std::holds_alternative<map::ValveAxes>(v.axes));
    }
    // (p2 - p1) x (p3 - p1) for the usual point order of editors points into the box.
    const map::Vec3 normals[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
    // For face 0 the edges are (0, 1, 0) and (0, 0, 1), whose cross product is (1, 0, 0). The
    // edges are unit steps along the axes, so exact comparison works without a tolerance.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sb[0].faces[i].plane.normal, normals[i]) << i;
    auto& axes = std::get<map::ValveAxes>(vb[0].faces[0].axes);
    // The fourth number in the brackets is the offset; the first three are the axis direction.
    EXPECT_EQ(axes.u, (std::array<float, 4>{0, -1, 0, 0}));
    EXPECT_EQ(axes.v, (std::array<float, 4>{0, 0, -1, 0}));
    EXPECT_EQ(axes.x_scale, 1.0f);
}

TEST(MapParse, FaceFields) {
    // The first face carries three extra numbers after its scales, and the second has no spaces
    // between its points. The closing pair of braces is an empty brush, which is kept in the list
    // with no faces.
    auto m = map::parse_map(
        "{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) base 16 -8 45 0.5 2 1 2 3\n"
        "(0 0 0)(0 2 0)(0 4 0) \"a b\" 1 2 3 4 5\n"
        "( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) name//comment 0 0 0 1 1\n}\n{ }\n}\n");
    ASSERT_TRUE(m) << m.error().text();
    ASSERT_EQ(m->entities[0].brushes.size(), 2u);
    auto& faces = m->entities[0].brushes[0].faces;
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_TRUE(m->entities[0].brushes[1].faces.empty());

    EXPECT_EQ(faces[0].plane.normal, (map::Vec3{0, 0, -1}));
    EXPECT_EQ(faces[0].plane.point, (map::Vec3{0, 0, 0}));
    auto& a = std::get<map::StandardAxes>(faces[0].axes);
    EXPECT_EQ(a.x_offset, 16.0f);
    EXPECT_EQ(a.y_offset, -8.0f);
    EXPECT_EQ(a.rotation, 45.0f);
    EXPECT_EQ(a.x_scale, 0.5f);
    EXPECT_EQ(a.y_scale, 2.0f);

    // Collinear points: a non-finite normal and no error.
    EXPECT_EQ(faces[1].texture, "a b");
    // The edges are (0, 2, 0) and (0, 4, 0), so their cross product is the zero vector and there
    // is no length to divide by. Code that uses a plane has to expect this.
    EXPECT_FALSE(std::isfinite(faces[1].plane.normal[0]));
    // A bare name runs to white space, swallowing a comment written against it.
    EXPECT_EQ(faces[2].texture, "name//comment");
}

TEST(MapParse, TrailingNumbersAreAllOrNothing) {
    auto with = map::parse_map("{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 1 2 3 4 5 6 7 8\n}\n}");
    auto without = map::parse_map("{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 1 2 3 4 5\n}\n}");
    ASSERT_TRUE(with);
    ASSERT_TRUE(without);
    auto& w = std::get<map::StandardAxes>(with->entities[0].brushes[0].faces[0].axes);
    auto& wo = std::get<map::StandardAxes>(without->entities[0].brushes[0].faces[0].axes);
    EXPECT_EQ(w.x_offset, wo.x_offset);
    EXPECT_EQ(w.y_scale, wo.y_scale);
    // One or two extra numbers are not consumed at all. Reading goes back to the first of them and
    // looks for the next face there, so both errors point at the 6 in column 43, even when a 7
    // follows.
    EXPECT_EQ(error_of("{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 1 2 3 4 5 6\n}\n}"),
              "line 3, column 43: expected a plane point, opening with '(', found \"6\"");
    EXPECT_EQ(error_of("{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 1 2 3 4 5 6 7 }\n}"),
              "line 3, column 43: expected a plane point, opening with '(', found \"6 7 }\"");
}

TEST(MapParse, ErrorTexts) {
    const std::string s = "{\n{\n";  // faces start on line 3
    const std::string v = "// Format: Valve\n{\n{\n";  // faces start on line 4
    struct Case {
        std::string text;
        const char* want;
    };
    // Lines and columns count from 1 and name the place where the expected item should start,
    // after white space is skipped. A face that ends after its texture name is therefore reported
    // on the next line, at the brace. In 0x10 the 0 is read as a number, so the error sits one
    // column on, at the x. The quoted text runs to the end of that line.
    const Case cases[] = {
        {s + "x ( 0 0 0 )\n}\n}", "line 3, column 1: expected a plane point, opening with '(', found \"x ( 0 0 0 )\""},
        {s + "( a 0 0 )\n}\n}", "line 3, column 3: expected a plane point x, found \"a 0 0 )\""},
        {s + "( 0 1-2 0 )\n}\n}", "line 3, column 5: expected a plane point y, found \"1-2 0 )\""},
        {s + "( 0 0 --1 )\n}\n}", "line 3, column 7: expected a plane point z, found \"--1 )\""},
        {s + "( 0 0 0x10 )\n}\n}", "line 3, column 8: expected a closing ')' after the plane point, found \"x10 )\""},
        {s + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t\n}\n}", "line 4, column 1: expected a texture x offset, found \"}\""},
        {s + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 0 q\n}\n}",
         "line 3, column 35: expected a texture y offset, found \"q\""},
        {s + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 0 0 r\n}\n}",
         "line 3, column 37: expected a texture rotation, found \"r\""},
        {s + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 0 0 0 .\n}\n}",
         "line 3, column 39: expected a texture x scale, found \".\""},
        {s + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 0 0 0 1 e\n}\n}",
         "line 3, column 41: expected a texture y scale, found \"e\""},
        {s + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) \"t\n}\n}",
         "line 3, column 31: expected a closing quote, found \"\\\"t\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 1 0 0 0 ]\n}\n}",
         "line 4, column 33: expected a texture axis, opening with '[', found \"1 0 0 0 ]\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ x\n}\n}", "line 4, column 35: expected a texture axis x, found \"x\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 ]\n}\n}", "line 4, column 37: expected a texture axis y, found \"]\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 0 ]\n}\n}",
         "line 4, column 39: expected a texture axis z, found \"]\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 0 0 ]\n}\n}",
         "line 4, column 41: expected a texture axis offset, found \"]\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 0 0 0 1 ]\n}\n}",
         "line 4, column 43: expected a closing ']' after the texture axis, found \"1 ]\""},
        {v + "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 0 0 0 ] [ 0 1 0 0 ] }\n}",
         "line 4, column 57: expected a texture rotation, found \"}\""},
        // A number missing in the second face of a brush on line 5.
        {"{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 0 0 0 1 1\n"
         "( 0 0 0 ) ( 0 1 0 ) ( 1 0 ) t 0 0 0 1 1\n}\n}",
         "line 5, column 27: expected a plane point z, found \") t 0 0 0 1 1\""},
        // Entity-text errors of the whole file come before any brush error.
        {s + "( x\n}\n}\n\"", "line 6, column 1: expected an entity, opening with '{', found \"\\\"\""},
    };
    for (auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;

    // Errors from the entity level carry positions too, and text() puts the "parse failed" prefix
    // before the message.
    auto r = map::parse_map("{ \"a\" }");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "parse failed: line 1, column 7: expected a property value, found \"}\"");
}

namespace {

// Filled from the manifest and from the parsed map alike, then compared. The manifest code fills
// it by position, so the order of the members matters.
struct Counts {
    bool valve = false;
    std::size_t brushes = 0, world_brushes = 0, entities = 0, faces = 0;
};

// The map rows of the corpus manifest, keyed by path relative to the corpus.
std::map<std::string, Counts> manifest_counts(const std::filesystem::path& dir) {
    // A manifest that can't be opened gives an empty table, and the first map looked up then fails
    // the test.
    std::ifstream in(dir / "MANIFEST.md");
    std::map<std::string, Counts> out;
    std::string line, section;
    // The captured directory keeps its trailing slash, so joining it to a file name gives the
    // relative path used as the key.
    const std::regex heading(R"(^## ([^ ]+/))");
    const std::regex row(
        R"(^\| `([^`]+\.map)` \| \d+ \| map, (Valve 220|Standard), (\d+) brushes \((\d+) in worldspawn\), (\d+) entities, (\d+) faces)");
    std::smatch m;
    while (std::getline(in, line)) {
        // The match refers into line, so its parts have to be copied out before the next line is
        // read. A heading applies to the rows below it until another one comes.
        if (std::regex_search(line, m, heading)) section = m[1];
        else if (std::regex_search(line, m, row))
            out[section + m[1].str()] = Counts{m[2] == "Valve 220", std::stoul(m[3]), std::stoul(m[4]),
                                               std::stoul(m[5]), std::stoul(m[6])};
    }
    return out;
}

std::string read_text(const std::filesystem::path& p) {
    // Binary mode keeps line endings as they are on disk, so the text is compared and counted in
    // its real bytes.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(MapCorpus, CountsMatchTheManifest) {
    auto dir = testsupport::corpus_dir();
    if (!dir) GTEST_SKIP() << "corpus not found";
    auto manifest = manifest_counts(*dir);
    auto maps = testsupport::files_with_extension(*dir, ".map");
    ASSERT_FALSE(maps.empty());
    // Counts texture names that start with a brace, the character that also opens a block. The
    // check at the end makes sure the corpus really contains this case.
    std::size_t brace_names = 0;
    for (auto& path : maps) {
        // The generic form uses forward slashes on each platform, as the manifest keys do.
        auto rel = std::filesystem::relative(path, *dir).generic_string();
        auto want = manifest.find(rel);
        ASSERT_NE(want, manifest.end()) << rel << " is not in the manifest";
        auto text = read_text(path);
        auto m = map::parse_map(text);
        ASSERT_TRUE(m) << rel << ": " << m.error().text();
        Counts got;
        got.valve = m->valve;
        got.entities = m->entities.size();
        for (auto& e : m->entities) {
            got.brushes += e.brushes.size();
            auto c = e.properties.find("classname");
            // World brushes are found by class name, not by taking the first entity.
            if (c != e.properties.end() && c->second == "worldspawn") got.world_brushes += e.brushes.size();
            for (auto& b : e.brushes) {
                got.faces += b.faces.size();
                for (auto& f : b.faces) brace_names += !f.texture.empty() && f.texture[0] == '{';
            }
        }
        EXPECT_EQ(got.valve, want->second.valve) << rel;
        EXPECT_EQ(got.entities, want->second.entities) << rel;
        EXPECT_EQ(got.brushes, want->second.brushes) << rel;
        EXPECT_EQ(got.world_brushes, want->second.world_brushes) << rel;
        EXPECT_EQ(got.faces, want->second.faces) << rel;

        // Rewriting the entity text with sorted keys keeps every brush block byte for byte.
        auto raw = entity::parse(text);
        ASSERT_TRUE(raw) << rel;
        auto sorted = entity::write_sorted(*raw);
        auto again = entity::parse(sorted);
        ASSERT_TRUE(again) << rel << ": " << again.error().text();
        ASSERT_EQ(again->size(), raw->size()) << rel;
        for (std::size_t i = 0; i < raw->size(); ++i) {
            ASSERT_EQ((*again)[i].blocks.size(), (*raw)[i].blocks.size()) << rel;
            for (std::size_t k = 0; k < (*raw)[i].blocks.size(); ++k)
                EXPECT_EQ((*again)[i].blocks[k].text, (*raw)[i].blocks[k].text) << rel;
        }
        // Writing what was just read back must give the same text again, so sorting is stable
        // after one pass.
        EXPECT_EQ(entity::write_sorted(*again), sorted) << rel;

        // The entities lump written from the map parses back to the same properties.
        auto lump = entity::write_entities(m->entities, {}, {});
        auto back = entity::parse(lump);
        ASSERT_TRUE(back) << rel << ": " << back.error().text();
        ASSERT_EQ(back->size(), m->entities.size()) << rel;
        for (std::size_t i = 0; i < back->size(); ++i)
            EXPECT_EQ((*back)[i].properties, m->entities[i].properties) << rel << " entity " << i;
    }
    EXPECT_GT(brace_names, 0u);
}

TEST(MapCorpus, EveryPrefixOfASmallMapParsesOrFailsCleanly) {
    auto dir = testsupport::corpus_dir();
    if (!dir) GTEST_SKIP() << "corpus not found";
    auto text = read_text(*dir / "lq-2020-03/maps/src/axe.map");
    // read_text returns an empty string for a missing file, and the loop below would then prove
    // nothing.
    ASSERT_GT(text.size(), 1000u);
    std::size_t parsed = 0;
    // The bound is inclusive, so the last round parses the whole text. Each prefix is a view into
    // text, not a copy, and may end inside a number, a name or a quote.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        auto m = map::parse_map(std::string_view(text).substr(0, n));
        if (m) {
            ++parsed;
        } else {
            // rfind with position 0 can match at the start alone, so this checks that the error
            // text begins with the prefix and a line number follows.
            EXPECT_EQ(m.error().text().rfind("parse failed: line ", 0), 0u) << n;
        }
    }
    EXPECT_GT(parsed, 0u);  // the whole file, at least
}
