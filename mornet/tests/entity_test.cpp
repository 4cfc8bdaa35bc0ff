/*
 * Checks that entity text is parsed into properties and sub-blocks, that rejected text gives exact
 * error messages, and that entities are written back in a fixed key order. The small cases compare
 * against literal strings. The last test takes real levels through a longer path: it cuts the
 * entities lump out of the file bytes, parses it, writes it sorted, parses that again and compares
 * both results. Sub-blocks are views into the parsed string, so that string has to stay alive and
 * unchanged while its entities are in use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mornet/entity.hpp"
#include "mornet/map.hpp"
#include "corpus.hpp"

using namespace mornet;

namespace {

// Gives a fixed marker when the text parses, so a case that should have failed shows up as a plain
// string mismatch in the table test instead of reading an error that does not exist.
std::string error_of(std::string_view text) {
    auto r = entity::parse(text);
    if (r) return "(parsed)";
    return r.error().text();
}

}  // namespace

TEST(EntityParse, AcceptedTexts) {
    // Text without any entity is a success with an empty list, not an error.
    EXPECT_TRUE(entity::parse("")->empty());
    EXPECT_TRUE(entity::parse(" \t\r\n\f// only a comment\n// and another")->empty());

    auto empty = entity::parse("{}");
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_TRUE((*empty)[0].properties.empty());
    EXPECT_TRUE((*empty)[0].blocks.empty());

    // A repeated key leaves one property, and the later value replaces the earlier one.
    auto twice = entity::parse("{ \"a\" \"1\" \"a\" \"2\" }");
    ASSERT_TRUE(twice);
    ASSERT_EQ((*twice)[0].properties.size(), 1u);
    EXPECT_EQ((*twice)[0].properties.at("a"), "2");

    // A key and its value on different lines with a comment between; values keep what they hold.
    auto spread = entity::parse("{\n\"key\" // note\n\"va//l{ue\nnext\\line\"\n\"Key\" \"x\"}\n{}");
    ASSERT_TRUE(spread);
    ASSERT_EQ(spread->size(), 2u);
    EXPECT_EQ((*spread)[0].properties.at("key"), "va//l{ue\nnext\\line");
    EXPECT_EQ((*spread)[0].properties.at("Key"), "x");
}

// A closing brace inside quotes or a comment does not end a sub-block. The view holds what lies
// between the braces, spaces and comment included, and start is its byte offset just past the
// opening brace: here the brace is at 27, so start is 28.
TEST(EntityParse, SubBlocksAreViewsIntoTheText) {
    std::string text = "{ \"classname\" \"worldspawn\"\n{ \"a}b\" // not } here\n x } {}\n}";
    auto r = entity::parse(text);
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)[0].blocks.size(), 2u);
    auto& first = (*r)[0].blocks[0];
    EXPECT_EQ(first.text, " \"a}b\" // not } here\n x ");
    EXPECT_EQ(first.start, text.find("{ \"a}b\"") + 1);
    // Equal addresses prove that the block text is a view and not a copy, which a comparison of
    // contents could not show.
    EXPECT_EQ(first.text.data(), text.data() + first.start);
    EXPECT_EQ((*r)[0].blocks[1].text, "");
}

TEST(EntityParse, ErrorTexts) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"{{{}}}", "line 1, column 6: expected an entity, opening with '{', found \"}\""},
        {"{ \"classname\" \"worldspawn\"\n\n",
         "line 1, column 27: expected a property, a sub-block, or '}', found end of input"},
        {"/", "line 1, column 1: expected an entity, opening with '{', found \"/\""},
        {"x", "line 1, column 1: expected an entity, opening with '{', found \"x\""},
        // Vertical tab is not white space between tokens.
        {"{}\v{}", "line 1, column 3: expected an entity, opening with '{', found \"\\u{b}{}\""},
        {"{\n\"a\" \"b\n}", "line 2, column 5: expected a closing quote, found \"\\\"b\""},
        {"{ \"a\n", "line 1, column 3: expected a closing quote, found \"\\\"a\""},
        {"{ \"a\" }", "line 1, column 7: expected a property value, found \"}\""},
        {"{ \"a\"", "line 1, column 6: expected a property value, found end of input"},
        {"{ x }", "line 1, column 3: expected a property, a sub-block, or '}', found \"x }\""},
        {"{ { \"a\n} }", "line 1, column 5: expected a closing quote, found \"\\\"a\""},
        {"{ { ( 1 2 3 )  \n\n", "line 1, column 14: expected a closing '}', found end of input"},
        {"{ { // }\n", "line 1, column 9: expected a closing '}', found end of input"},
        // A tab is one column; CR before LF adds no line; a lone CR starts no line.
        {"\t\tx", "line 1, column 3: expected an entity, opening with '{', found \"x\""},
        {"{\r\n\"a\"\r\n}\r\n", "line 3, column 1: expected a property value, found \"}\""},
        {"{}\r\r)", "line 1, column 5: expected an entity, opening with '{', found \")\""},
        // Columns count characters, not bytes.
        {"{ \"\xC3\xA9\" \"v\" \xE2\x82\xAC }",
         "line 1, column 11: expected a property, a sub-block, or '}', found \"\xE2\x82\xAC }\""},
        // Trailing Unicode white space (here a no-break space) is trimmed from what was found.
        {"{}\n x  \xC2\xA0\r\n", "line 2, column 2: expected an entity, opening with '{', found \"x\""},
        // Escapes of the quoted form.
        {"a\\b\"c\x01\td\xCC\x81'",
         "line 1, column 1: expected an entity, opening with '{', found \"a\\\\b\\\"c\\u{1}\\td\\u{301}'\""},
        // 32 characters are shown whole, 33 cut to 32 and "...".
        {"abcdefghijklmnopqrstuvwxyz012345",
         "line 1, column 1: expected an entity, opening with '{', found \"abcdefghijklmnopqrstuvwxyz012345\""},
        {"abcdefghijklmnopqrstuvwxyz0123456",
         "line 1, column 1: expected an entity, opening with '{', found \"abcdefghijklmnopqrstuvwxyz012345\"..."},
    };
    // The input is streamed because the loop shares one assertion; without it a failure would not
    // say which case broke.
    for (auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

TEST(EntityParse, ErrorFields) {
    auto r = entity::parse("{\n  \"k\" \"v\"\n  junk\n}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().line, 3u);
    EXPECT_EQ(r.error().column, 3u);
    // The expected part is a C string, so its characters are compared and not its address. The
    // found part on the next line already includes its surrounding quotes.
    EXPECT_STREQ(r.error().expected, entity::expect::property);
    EXPECT_EQ(r.error().found, "\"junk\"");
}

// The classname key comes first and the rest follow in byte order: Z (0x5A), underscore (0x5F),
// then lower case, with a prefix such as an before angle. The key starting with byte 0xC3 comes
// last, which holds only if bytes compare as unsigned.
TEST(EntityWrite, PropertyOrder) {
    entity::Properties p{{"origin", "1 2 3"}, {"angle", "90"}, {"classname", "light"}, {"Zed", "z"},
                         {"alpha", "a"}, {"an", "b"}, {"_color", "1 0 0"}, {"\xC3\xA9", "e"}, {"z", "z"}};
    std::vector<std::string> keys;
    for (auto& [k, v] : entity::sorted_properties(p)) keys.emplace_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"classname", "Zed", "_color", "alpha", "an", "angle", "origin", "z", "\xC3\xA9"}));
}

// An entity's place in the models list, plus one, becomes its model number: entity 3 is first and
// gets *1, entity 1 is second and gets *2. That line is written ahead of classname and replaces
// any old model value. Entity 2 is not listed and keeps its own model. Entity 4 is omitted, while
// entity 0 is written although it is listed as omitted too. The quote inside the wad value is
// dropped, since it would end the value early.
TEST(EntityWrite, LumpWithModelsAndOmissions) {
    std::vector<map::MapEntity> entities(5);
    entities[0].properties = {{"classname", "worldspawn"}, {"wad", "a\"b.wad"}};
    entities[1].properties = {{"classname", "func_door"}, {"model", "old"}, {"angle", "90"}};
    entities[2].properties = {{"classname", "misc_model"}, {"model", "progs/x.mdl"}};
    entities[3].properties = {{"classname", "func_wall"}, {"model", "*9"}};
    entities[4].properties = {{"classname", "info_null"}};
    const std::uint32_t models[] = {3, 1};
    const std::uint32_t omitted[] = {0, 4};
    EXPECT_EQ(entity::write_entities(entities, models, omitted),
              "{\n\"classname\" \"worldspawn\"\n\"wad\" \"ab.wad\"\n}\n"
              "{\n\"model\" \"*2\"\n\"classname\" \"func_door\"\n\"angle\" \"90\"\n}\n"
              "{\n\"classname\" \"misc_model\"\n\"model\" \"progs/x.mdl\"\n}\n"
              "{\n\"model\" \"*1\"\n\"classname\" \"func_wall\"\n}\n");
}

// Sorting changes the layout once, and a second pass must reproduce the same bytes. Backslashes
// are not escapes, so the two in the value come back as two, and the sub-block's inner text is
// copied unchanged.
TEST(EntityWrite, SortedRewriteIsStable) {
    std::string text = "{\"b\" \"2\" \"classname\" \"worldspawn\" \"a\" \"x\\\\y\"\n{ ( 1 2 3 ) tex }\n}\n{ }";
    auto first = entity::parse(text);
    ASSERT_TRUE(first);
    auto written = entity::write_sorted(*first);
    EXPECT_EQ(written, "{\n\"classname\" \"worldspawn\"\n\"a\" \"x\\\\y\"\n\"b\" \"2\"\n{ ( 1 2 3 ) tex }\n}\n{\n}\n");
    auto second = entity::parse(written);
    ASSERT_TRUE(second);
    EXPECT_EQ(entity::write_sorted(*second), written);
}

namespace {

// The entities lump of a compiled level, read straight from its header (lump 0).
std::optional<std::string> entities_lump(const std::vector<std::uint8_t>& bsp) {
    // Twelve bytes cover the version, the offset and the length copied below; a shorter file would
    // be read past its end.
    if (bsp.size() < 12) return std::nullopt;
    std::uint32_t version, offset, length;
    std::memcpy(&version, bsp.data(), 4);
    std::memcpy(&offset, bsp.data() + 4, 4);
    std::memcpy(&length, bsp.data() + 8, 4);
    if (version != 29 && std::memcmp(bsp.data(), "BSP2", 4) != 0) return std::nullopt;
    // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus length 0x20
    // would become 0x10 and pass the check.
    if (std::uint64_t(offset) + length > bsp.size()) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(bsp.data()) + offset, length);
    // Cuts at the first zero byte; when there is none, find gives npos and the whole lump is kept.
    return text.substr(0, text.find('\0'));
}

// Leaves out the blocks' start offsets, because rewriting moves the text and only the contents
// must match. The sizes are compared first, so the indexing into b stays in range.
bool same_entities(const std::vector<entity::Entity>& a, const std::vector<entity::Entity>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].properties != b[i].properties || a[i].blocks.size() != b[i].blocks.size()) return false;
        for (std::size_t k = 0; k < a[i].blocks.size(); ++k)
            if (a[i].blocks[k].text != b[i].blocks[k].text) return false;
    }
    return true;
}

}  // namespace

TEST(EntityCorpus, LevelEntitiesRoundTrip) {
    auto dir = testsupport::corpus_dir();
    if (!dir) GTEST_SKIP() << "corpus not found";
    int levels = 0;
    for (auto& path : testsupport::files_with_extension(*dir, ".bsp")) {
        auto bytes = testsupport::read_file(path);
        auto text = entities_lump(bytes);
        ASSERT_TRUE(text) << path;
        auto first = entity::parse(*text);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a successful parse.
        ASSERT_TRUE(first) << path << ": " << first.error().text();
        EXPECT_FALSE(first->empty()) << path;
        auto written = entity::write_sorted(*first);
        auto second = entity::parse(written);
        ASSERT_TRUE(second) << path << ": " << second.error().text();
        EXPECT_TRUE(same_entities(*first, *second)) << path;
        EXPECT_EQ(entity::write_sorted(*second), written) << path;
        ++levels;
    }
    // Guards against a corpus folder with few or no levels, where the loop would pass without
    // having checked much.
    EXPECT_GT(levels, 30);
}
