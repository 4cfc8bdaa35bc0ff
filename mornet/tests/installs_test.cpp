/*
 * Checks how candidate game folders are listed, filtered and cached. The search tests run on an
 * invented environment of variables, text files and links, so their results do not depend on the
 * machine, and they compare the full list because order matters. The check test uses real
 * temporary folders, and the last test runs the real lookup on whatever machine it is on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "corpus.hpp"
#include "mornet/event.hpp"
#include "mornet/installs.hpp"

using namespace mornet;
namespace fs = std::filesystem;

namespace {

// The lambdas capture the maps by value, so the returned environment stays valid after the
// arguments are gone. A missing variable or file gives nullopt, and a path without a link resolves
// to itself.
installs::Environment fake(installs::PathStyle style, std::map<std::string, std::string> vars,
                           std::map<std::string, std::string> files, std::map<std::string, std::string> links = {}) {
    installs::Environment env;
    env.style = style;
    env.variable = [vars](const std::string& n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    env.read_text = [files](const std::string& p) -> std::optional<std::string> {
        auto it = files.find(p);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    env.resolve = [links](const std::string& p) {
        auto it = links.find(p);
        return it == links.end() ? p : it->second;
    };
    return env;
}

// These fixed folders come last in both Windows lists, the C drive's before the D drive's.
const std::vector<std::string> drive_roots = {
    "C:\\GOG Games\\Quake", "C:\\GOG Games\\Quake The Offering", "C:\\Games\\Quake", "C:\\Quake",
    "D:\\GOG Games\\Quake", "D:\\GOG Games\\Quake The Offering", "D:\\Games\\Quake", "D:\\Quake"};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

// With no variables set, C:\Steam is the only Steam root left, and it gives two folders: the game
// and its rerelease subfolder.
TEST(Installs, WindowsCandidatesWithoutVariables) {
    auto got = installs::search(fake(installs::PathStyle::Windows, {}, {}));
    std::vector<std::string> want = {"C:\\Steam\\steamapps\\common\\Quake", "C:\\Steam\\steamapps\\common\\Quake\\rerelease"};
    want.insert(want.end(), drive_roots.begin(), drive_roots.end());
    EXPECT_EQ(got, want);
}

TEST(Installs, WindowsCandidatesWithLibraries) {
    // The C++ literal halves the backslashes once, so the file text still holds pairs, and reading
    // a library line turns each pair into one. Only the E: and D: lines add new libraries.
    const std::string vdf =
        "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n"
        "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"   // the root itself again
        "\t\t\"label\"\t\t\"\"\r\n\t}\r\n"
        "\t\"1\"\t\t\"E:\\\\SteamLibrary\"\r\n"
        "\t\"path\"\t\t\"E:\\\\SteamLibrary\"\r\n"                      // repeated
        "\t\"label\"\t\t\"F:\\\\Labelled\"\r\n"                          // not a library key
        "\t\"path\"\t\t\"nopath\"\r\n"                                   // no separator or colon
        "\t\"path\"\t\"G:\\\\Three\"\t\"x\"\r\n"                         // three pieces
        "\t\"path\"\r\n"                                                 // one piece
        "\t\"2\"\t\t\"D:\\\\Games\\\\Steam\" \"unclosed\r\n"             // unpaired quote ignored
        "}\r\n";
    // Only the first Steam root has a library file. The other roots have none to read and still
    // contribute their own folders.
    auto env = fake(installs::PathStyle::Windows,
                    {{"ProgramFiles(x86)", "C:\\Program Files (x86)"}, {"ProgramFiles", "C:\\Program Files"}},
                    {{"C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf", vdf}});
    auto got = installs::search(env);
    std::vector<std::string> want;
    // A root is followed directly by the libraries from its file, in file order and without
    // repeats, before the next root comes.
    for (std::string lib : {"C:\\Program Files (x86)\\Steam", "E:\\SteamLibrary", "D:\\Games\\Steam",
                            "C:\\Program Files\\Steam", "C:\\Steam"}) {
        want.push_back(lib + "\\steamapps\\common\\Quake");
        want.push_back(lib + "\\steamapps\\common\\Quake\\rerelease");
    }
    for (std::string pf : {"C:\\Program Files (x86)", "C:\\Program Files"}) {
        want.push_back(pf + "\\GOG Galaxy\\Games\\Quake");
        want.push_back(pf + "\\Quake");
    }
    want.insert(want.end(), drive_roots.begin(), drive_roots.end());
    EXPECT_EQ(got, want);
}

TEST(Installs, LibraryLinesAndPathEquality) {
    // Repeats are kept at this stage: both lines naming the same folder come back. It is the
    // search that lists a library once.
    EXPECT_EQ(installs::library_lines("\"path\" \"C:\\\\Games\\\\Steam\"\n\"1\" \"C:\\\\Games\\\\Steam\"\n"
                                      "\"label\" \"C:\\\\x\"\n\"path\"\n\"a\" \"b\" \"c\"\n\"path\" \"plain\""),
              (std::vector<std::string>{"C:\\Games\\Steam", "C:\\Games\\Steam"}));
    // Slash direction, doubled separators and a trailing separator make no difference, but letter
    // case and a leading separator do.
    EXPECT_TRUE(installs::same_path("C:\\Steam\\", "C:/Steam"));
    EXPECT_TRUE(installs::same_path("a//b", "a\\b"));
    EXPECT_FALSE(installs::same_path("C:\\steam", "C:\\Steam"));
    EXPECT_FALSE(installs::same_path("/a", "a"));
}

TEST(Installs, LinuxCandidatesResolveLinkedRoots) {
    // Both .steam links resolve to the .local/share root, so the three paths count as one root and
    // its folders appear once.
    auto env = fake(installs::PathStyle::Posix, {{"HOME", "/home/q"}},
                    {{"/home/q/.local/share/Steam/steamapps/libraryfolders.vdf",
                      "\"0\" { \"path\" \"/home/q/.local/share/Steam\" }\n\"path\" \"/mnt/lib\"\n"}},
                    {{"/home/q/.steam/steam", "/home/q/.local/share/Steam"},
                     {"/home/q/.steam/root", "/home/q/.local/share/Steam"}});
    auto got = installs::search(env);
    std::vector<std::string> want;
    for (std::string lib : {"/home/q/.local/share/Steam", "/mnt/lib",
                            "/home/q/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
        want.push_back(lib + "/steamapps/common/Quake");
        want.push_back(lib + "/steamapps/common/Quake/rerelease");
    }
    want.push_back("/home/q/GOG Games/Quake");
    want.push_back("/home/q/Games/Quake");
    EXPECT_EQ(got, want);

    // XDG_DATA_HOME replaces ~/.local/share; without HOME only it remains.
    auto xdg = installs::search(fake(installs::PathStyle::Posix, {{"XDG_DATA_HOME", "/data"}}, {}));
    EXPECT_EQ(xdg, (std::vector<std::string>{"/data/Steam/steamapps/common/Quake",
                                             "/data/Steam/steamapps/common/Quake/rerelease"}));
    EXPECT_TRUE(installs::search(fake(installs::PathStyle::Posix, {}, {})).empty());
}

TEST(Installs, CheckFindsFoldersCaseInsensitively) {
    testsupport::TempDir tmp;
    const fs::path upper = tmp.path() / "upper", mixed = tmp.path() / "mixed", file = tmp.path() / "file",
                   empty = tmp.path() / "empty";
    fs::create_directories(upper / "ID1");
    touch(upper / "ID1" / "PAK0.PAK");
    fs::create_directories(mixed / "iD1");
    fs::create_directories(mixed / "Id1");
    fs::create_directories(mixed / "Id1" / "pak0.pak");  // any kind of entry counts
    fs::create_directories(file);
    // Here id1 is a plain file, so there is no folder to look for the pak in; the next install has
    // the folder but no pak. Both must be rejected.
    touch(file / "id1");
    fs::create_directories(empty / "id1");

    EXPECT_EQ(installs::find_child(mixed, "ID1"), mixed / "Id1");
    EXPECT_EQ(installs::find_child(mixed, "id2"), std::nullopt);
    EXPECT_EQ(installs::find_child(tmp.path() / "nothere", "id1"), std::nullopt);

    auto got = installs::check({upper.string(), mixed.string(), file.string(), empty.string(), upper.string(),
                                (tmp.path() / "missing").string()});
    // An accepted install gives its data folder first and then the install folder, spelled as on
    // disk. The second mention of upper adds nothing, and the missing folder is skipped without an
    // error.
    EXPECT_EQ(got, (std::vector<fs::path>{upper / "ID1", upper, mixed / "Id1", mixed}));
}

TEST(Installs, FindIsComputedOnce) {
    // The recorder must be subscribed before the first find() of the process, because the events
    // come from the computation and a later call only returns the stored list.
    auto rec = std::make_shared<event::Recorder>();
    event::ScopedSubscriber scope(rec);
    auto& a = installs::find();
    auto& b = installs::find();
    // Both calls must return a reference to the same object; equal contents alone would not prove
    // that the list was computed once.
    EXPECT_EQ(&a, &b);
    // Every folder found logs one debug event; an install gives two folders.
    auto messages = rec->messages();
    EXPECT_EQ(messages.size(), a.size());
    EXPECT_EQ(a.size() % 2, 0u);
}
