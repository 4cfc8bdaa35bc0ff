/*
 * Accepts options of a compile tool family that the commands take but do not act on, and tells the
 * user about them. Before parsing, normalize_args gives known single-dash names a second dash, and
 * compat_args supplies an Arg for each table row that the command does not declare itself. After
 * parsing, ignored_given picks out the ones in use, and notices_text words them together with the
 * names from env_options. The two stages are linked only by ignored_marker in the help text, so an
 * argument whose help lacks it goes unreported.
 */
#include "mornet/compat.hpp"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "mornet/args.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace mornet::cli {
namespace {

// The members stand in the order in which the table rows fill them. Names are written without
// dashes, the form that both normalize_args and compat_arg expect.
struct Row {
    CompatKind kind;
    const char* name;
    const char* help;
};

// The kind settles how compat_arg declares the option: S takes no value, N takes a number and T
// takes text. A wrong kind would make the parser take the next argument as a value, or fail to
// take it.
constexpr CompatKind S = CompatKind::Switch;
constexpr CompatKind N = CompatKind::Number;
constexpr CompatKind T = CompatKind::Text;

// The compiler's table: every option name of the compile tool family, in its order.
constexpr Row bsp_rows[] = {
    {S, "hexen2", "target Hexen II's BSP format"},
    {S, "hlbsp", "target Half Life's BSP format"},
    {S, "q2bsp", "target Quake II's BSP format"},
    {S, "qbism", "target Qbism's extended Quake II BSP format"},
    {S, "bsp2", "target Quake's extended BSP2 format"},
    {S, "2psb", "target Quake's extended 2PSB format (RMQ compatible)"},
    {S, "onlyents", "only updates .MAP entities"},
    {S, "leaktest", "make compilation fail if the map leaks"},
    {S, "omitdetail", "omit *all* detail brushes from the compile"},
    {S, "omitdetailwall", "omit detail wall brushes from the compile"},
    {S, "omitdetailillusionary", "omit detail illusionary brushes from the compile"},
    {S, "omitdetailfence", "omit detail fence brushes from the compile"},
    {T, "wadpath",
     "add a path to the wad search paths; wads found in xwadpath's will not be embedded, otherwise they will be "
     "embedded (if not -notex)"},
    {S, "xwadpath", "add a path to the exclusive wad search paths; wads found here will not be embedded"},
    {T, "aliasdef", "path to an alias definition file, which can transform entities in the .map into other entities."},
    {T, "texturedefs",
     "path to a texture definition file, which can transform textures in the .map into other textures."},
    {N, "maxedges", "the max number of edges/vertices on a single face before it is split into another face"},
    {N, "scale", "scales the map brushes and point entity origins by a give factor"},
    {S, "nosubdivide", "disable subdivision"},
    {S, "software", "change settings to allow for (or make adjustments to optimize for the lack of) software support"},
    {S, "nosoftware", "explicitly drop support for software renderers (same as -software 0)"},
    {N, "subdivide", "change the subdivide threshold, in luxels. 0 will disable subdivision entirely"},
    {S, "nomergeacrossliquids", "deprecated, no effect"},
    {S, "noclip", "don't write clip nodes (Q1-like BSP formats)"},
    {S, "litwater", "light liquid surfaces like any other surface"},
    {S, "splitturb", "split turbulent (liquid) surfaces like any other surface"},
    {S, "transwater", "compute portal information for transparent water"},
    {S, "notranswater", "compute no portal information for transparent water"},
    {S, "notex", "write only placeholder textures to depend upon replacements, keep file sizes down, or to skirt copyrights"},
    {S, "missing_textures_as_zero_size", "write missing textures with a size of zero"},
    {T, "convert", "convert a .MAP to a different .MAP format"},
    {S, "includeskip", "don't cull skip faces from the list of renderable surfaces (Q2RTX)"},
    {S, "wrbrushes", "includes a list of brushes for brush-based collision"},
    {S, "bspx", "the other name for -wrbrushes"},
    {S, "wrbrushesonly", "includes BSPX brushes and omits the regular collision hulls"},
    {S, "bspxonly", "the other name for -wrbrushesonly"},
    {S, "bmodelcontents", "allow brush models to have contents other than solid"},
    {S, "notriggermodels", "omit the brush models of trigger entities from the output"},
    {N, "lmscale", "change global lmscale (force _lmscale key on all entities). outputs the LMSCALE BSPX lump."},
    {T, "filltype",
     "whether to fill the map from the outside in (lenient), from the inside out (aggressive), or to automatically "
     "decide based on the hull being used."},
    {S, "filldetail", "fill detail brushes as well as structural ones"},
    {S, "allowupgrade", "allow formats to upgrade automatically to a larger one when limits are exceeded"},
    {S, "noallowupgrade", "turns -allowupgrade off"},
    {N, "midsplitbrushfraction", "switch to cheaper partitioning if a node contains this % of brushes in the map"},
    {S, "add", "the .map file to add to the compile, merging its entities into the main map"},
    {S, "log", "whether log files are written or not"},
    {S, "nolog", "turns --log off"},
    {S, "verbose", "verbose output"},
    {S, "nopercent", "don't output percentage messages"},
    {S, "nostat", "don't output statistic messages"},
    {S, "noprogress", "don't output progress messages"},
    {S, "nocolor", "don't output color codes (for TB, etc)"},
    {S, "quiet", "suppress non-important messages (equivalent to -nopercent -nostat -noprogress)"},
    {S, "noverbose", "the other name for --quiet"},
    {T, "logfile", "File to output logging data to. If unchanged, it is set by the tool."},
    {S, "logappend", "Whether to append to log file or replace"},
    {S, "loghulls", "print the log output for the collision hulls too"},
    {S, "logbmodels", "print the log output for brush models too"},
    {S, "debug_missing_portal_sides", "write a debug file of the portal sides that could not be found"},
    {N, "threads", "number of threads to use, maximum; leave 0 for automatic"},
    {S, "lowpriority", "run in a lower priority, to free up headroom for other processes"},
    {T, "gamedir",
     "override the default mod base directory. if this is not set, or if it is relative, it will be derived from "
     "the input file or the basedir if specified."},
    {T, "basedir",
     "override the default game base directory. if this is not set, or if it is relative, it will be derived from "
     "the input file or the gamedir if specified."},
    {T, "filepriority",
     "which types of archives (folders/loose files or packed archives) are higher priority and chosen first for "
     "path searching"},
    {T, "path", "additional paths or archives to add to the search path, mostly for loose files"},
    {S, "q2rtx", "adjust settings to best support Q2RTX"},
    {S, "defaultpaths", "whether the compiler should attempt to automatically derive game/base paths for games that support it"},
    {S, "nodefaultpaths", "turns -defaultpaths off"},
    {N, "tex_saturation_boost", "increase texture saturation to match original Q2 tools"},
    {S, "nofill", "don't perform outside filling"},
    {S, "nomerge", "don't perform face merging"},
    {S, "noedgereuse", "don't reuse edges (for debugging software rendering)"},
    {S, "noskip", "don't remove faces with the 'skip' texture"},
    {S, "nodetail", "treat all detail brushes as structural"},
    {S, "chop", "adjust brushes to remove intersections if possible"},
    {S, "nochop", "turns -chop off"},
    {S, "chopfragment", "do extra chopping to remove leftover fragments"},
    {S, "splitsky", "split sky faces like any other surface"},
    {S, "splitspecial", "split sky and liquid surfaces like any other surface"},
    {S, "oldaxis", "use the alternate texture alignment that older compile tools used by default"},
    {S, "nooldaxis", "turns -oldaxis off"},
    {S, "forcegoodtree", "force use of the expensive but better-balanced split plane selection"},
    {N, "midsplitsurffraction", "if 0 (default), use `maxnodesize` for deciding when to switch to midsplit bsp heuristic."},
    {N, "maxnodesize", "triggers simpler BSP Splitting when node exceeds size (default 1024, 0 to disable)"},
    {S, "oldrottex", "use the old rotated texture alignment of older compile tools"},
    {N, "epsilon", "customize epsilon value for point-on-plane checks"},
    {N, "microvolume", "microbrush volume"},
    {S, "outsidedebug", "write a .map after outside filling showing the non-visible brush sides"},
    {S, "debugchop", "write a .map after brush chopping"},
    {S, "debugleak", "write more diagnostic files for debugging leaks"},
    {S, "debugbspbrushes", "save the bsp brushes after the brush bsp is built"},
    {S, "debugleafvolumes", "save the volumes of the leaves as a .map"},
    {S, "debugexpand", "write the expanded collision hull brushes to a .map"},
    {S, "keepprt", "avoid deleting the .prt file on leaking maps"},
    {N, "worldextent", "explicitly provide world extents; 0 will auto-detect"},
    {N, "leakdist", "space between leakfile points (default 0: no inbetween points)"},
    {S, "forceprt1", "force a PRT1 portal file even when the map has detail brushes"},
    {T, "tjunc", "T-junction fix level"},
    {S, "notjunc", "don't fix T-junctions"},
    {S, "objexport", "export the map file as .OBJ models during various compilation phases"},
    {S, "noextendedsurfflags", "suppress writing a .texinfo file"},
    {S, "noextendedcontentflags", "suppress writing the extended content flags"},
    {S, "fixupdetailfence", "turn detail fence brushes into detail wall brushes where that is safe"},
};

// The visibility compiler's table.
constexpr Row vis_rows[] = {
    {S, "log", "whether log files are written or not"},
    {S, "nolog", "turns --log off"},
    {S, "verbose", "verbose output"},
    {S, "nopercent", "don't output percentage messages"},
    {S, "nostat", "don't output statistic messages"},
    {S, "noprogress", "don't output progress messages"},
    {S, "nocolor", "don't output color codes (for TB, etc)"},
    {S, "quiet", "suppress non-important messages (equivalent to -nopercent -nostat -noprogress)"},
    {S, "noverbose", "the other name for --quiet"},
    {T, "logfile", "File to output logging data to. If unchanged, it is set by the tool."},
    {S, "logappend", "Whether to append to log file or replace"},
    {S, "fast", "run very simple & fast vis procedure"},
    {N, "targetchecks",
     "target ratio of target checks to regular checks (0.0 = no target checks, 1.0 = equal amounts of regular and "
     "target checks)"},
    {S, "noambientsky", "don't output ambient sky sounds"},
    {S, "noambientwater", "don't output ambient water sounds"},
    {S, "noambientslime", "don't output ambient slime sounds"},
    {S, "noambientlava", "don't output ambient lava sounds"},
    {S, "noambient", "don't output ambient sounds at all"},
    {S, "autoclean", "remove any extra files on successful completion"},
    {S, "noautoclean", "turns --autoclean off"},
    {N, "level", "number of iterations for tests"},
    {N, "visdist", "control the distance required for a portal to be considered seen"},
};

// The array's length is deduced from the reference, so a row added to a table needs no count
// changed elsewhere.
template <std::size_t K>
std::vector<CompatOption> rows_of(const Row (&rows)[K]) {
    std::vector<CompatOption> out;
    out.reserve(K);
    for (const auto& r : rows) out.push_back({r.kind, r.name, r.help});
    return out;
}

// Looks for an exact match, capitals included, so "Threads" does not find "threads". The name must
// come without dashes and without a "=value" part.
bool in_table(std::string_view name, Tool tool) {
    // The tables differ in length and so in type, which is why the lambda takes its rows as auto.
    auto match = [&](const auto& rows) {
        return std::any_of(std::begin(rows), std::end(rows), [&](const Row& r) { return name == r.name; });
    };
    // Any tool other than Bsp gets the second table. compat_options chooses in the same way, and
    // the two must agree: otherwise normalize_args would rewrite names that compat_args never
    // declares.
    return tool == Tool::Bsp ? match(bsp_rows) : match(vis_rows);
}

#ifdef _WIN32
// Converts one piece of wide text to UTF-8, or gives nothing if it holds invalid UTF-16, such as
// half of a surrogate pair.
std::optional<std::string> utf8_of(std::wstring_view w) {
    // The system call treats a length of zero as an error, so empty text has to be answered here.
    if (w.empty()) return std::string();
    // This first call only measures. Its flag makes invalid text fail, so the second call works on
    // input that has already passed and can leave the flag out.
    int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                  nullptr, nullptr);
    if (len <= 0) return std::nullopt;
    // The input length was passed explicitly, so len counts no closing zero and the string gets
    // exactly the converted bytes.
    std::string s(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), len, nullptr, nullptr);
    return s;
}
#endif

// The names of the process's environment variables that are valid text.
std::vector<std::string> environment_names() {
    std::vector<std::string> names;
#ifdef _WIN32
    LPWCH block = GetEnvironmentStringsW();
    if (!block) return names;
    // The block is a run of zero-terminated strings closed by an empty one. Each step skips a
    // string and its zero, and the loop stops at the empty string.
    for (LPWCH p = block; *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        // Entries such as "=C:=C:\\" begin with "=" and belong to the shell.
        auto eq = entry.find(L'=', 1);
        // The search for "=" starts at index 1, so the shell's entry above gets the name "=C:" and
        // not an empty one. With no further "=", the whole entry counts as the name. Names that do
        // not convert are left out.
        if (auto name = utf8_of(entry.substr(0, eq))) names.push_back(*name);
    }
    // The names are copies by now, so the block can be given back.
    FreeEnvironmentStringsW(block);
#else
    // The pointer itself can be null, for instance after clearenv in glibc, so it is tested before
    // the entry.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Without an "=", find gives npos and the whole entry is taken as the name.
        std::string_view name = entry.substr(0, entry.find('='));
        // The view points into the environment, so the name is copied into the result. Text that
        // is not valid UTF-8 is skipped, which matches the Windows branch.
        if (valid_utf8(name)) names.emplace_back(name);
    }
#endif
    return names;
}

}  // namespace

// Rows come back as copies in table order, which is also the order in which compat_args appends
// its arguments.
std::vector<CompatOption> compat_options(Tool tool) {
    return tool == Tool::Bsp ? rows_of(bsp_rows) : rows_of(vis_rows);
}

// Gives one argument back for each one taken, in the same order, so a value that follows its
// option stays behind it. For Tool::Bsp, "-threads=4" becomes "--threads=4" and "-threads" "4"
// becomes "--threads" "4", while "-o", "--threads" and "level.map" come back unchanged.
std::vector<std::string> normalize_args(const std::vector<std::string>& args, Tool tool) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& arg : args) {
        // A lone "-" and anything that already has two dashes are left to the parser, as is an
        // argument that is empty or has no dash.
        if (arg.empty() || arg[0] != '-' || arg == "-" || arg.compare(0, 2, "--") == 0) {
            out.push_back(arg);
            continue;
        }
        std::string_view body = std::string_view(arg).substr(1);
        // The name ends at the first "=" and serves only for the lookup. The table branch below
        // puts its dash before the whole argument, so the value is kept.
        std::string_view name = body.substr(0, body.find('='));
        // These spellings are handled ahead of the table because neither table lists them. The
        // length test must follow them, since "h" and "?" are single characters. Other one-letter
        // names and names missing from the table pass as they are, which leaves the parser to
        // accept or refuse them.
        if (name == "h" || name == "?" || name == "help") out.push_back("--help");
        else if (name == "version") out.push_back("--version");
        else if (name.size() < 2) out.push_back(arg);
        else if (in_table(name, tool)) out.push_back("-" + arg);
        else out.push_back(arg);
    }
    return out;
}

// Makes the parser's declaration for one row. The marker goes into the help even when the row has
// no text of its own, because ignored_given recognises these arguments by it.
Arg compat_arg(const CompatOption& row) {
    std::string help = row.help.empty() ? std::string(ignored_marker) : fmt::format("{} {}", row.help, ignored_marker);
    switch (row.value_kind) {
        case CompatKind::Switch: return Arg::flag(row.name).with_help(std::move(help));
        // All numeric rows share the one Float kind, so fractions such as 0.5 can be given, and
        // options that count things, such as threads, are read in the same way.
        case CompatKind::Number: return Arg::value(row.name, ValueKind::Float, "N").with_help(std::move(help));
        case CompatKind::Text: return Arg::value(row.name, ValueKind::Text, "TEXT").with_help(std::move(help));
    }
    // Reached when the kind is none of the cases above; the option is then declared without a
    // value.
    return Arg::flag(row.name).with_help(std::move(help));
}

// Call this once the command has declared its own options, since it reads them to see which names
// are taken. A row whose name is already a long name or an alias there is left out, so the
// command's own option keeps its meaning and the name is not declared twice.
std::vector<Arg> compat_args(Tool tool, const Command& command) {
    std::set<std::string, std::less<>> known;
    for (const auto& a : command.args()) {
        // Positional arguments are not given by a dashed name, so they cannot clash with a row.
        if (a.positional) continue;
        if (!a.long_name.empty()) known.insert(a.long_name);
        for (const auto& al : a.aliases) known.insert(al.name);
    }
    std::vector<Arg> out;
    for (const auto& row : compat_options(tool))
        if (!known.count(row.name)) out.push_back(compat_arg(row));
    return out;
}

// Goes by the marker in the help text and not by the tables, so no Tool is needed. It also means
// that an option of the command's own is reported if its help contains the marker.
std::vector<std::string> ignored_given(const Command& command, const Matches& matches) {
    std::vector<std::string> out;
    for (const auto& a : command.args()) {
        // An argument without a long name is passed over, as the notice has no name to print for
        // it.
        if (a.long_name.empty() || a.help.find(ignored_marker) == std::string::npos) continue;
        if (matches.given(a.id)) out.push_back("--" + a.long_name);
    }
    // The sort has to come first, because unique removes only neighbouring repeats. The list is
    // therefore alphabetical and does not show the order on the command line.
    std::stable_sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Returns names alone and leaves the values out, so a notice built from them cannot print what a
// variable holds.
std::vector<std::string> env_options() {
    std::vector<std::string> out;
    // The list is a temporary that lives as long as the loop, so its strings can be moved out. The
    // 7 is the length of the prefix and must change with it; a shorter name compares as unequal
    // and does not throw.
    for (auto& name : environment_names())
        if (name.compare(0, 7, "VOSKEL_") == 0) out.push_back(std::move(name));
    // The environment has no dependable order, so sorting keeps the notice the same from run to
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

// Each list that is not empty adds one line with its own line break, and two empty lists give an
// empty string, so the result can be printed without a test. For program "vis" and ignored
// "--fast" and "--level", the line ends in "none of them: --fast --level".
std::string notices_text(const std::string& program, const std::vector<std::string>& ignored,
                         const std::vector<std::string>& env) {
    std::string out;
    if (!ignored.empty())
        out += fmt::format("{} parses these and acts on none of them: {}\n", program, fmt::join(ignored, " "));
    if (!env.empty()) out += fmt::format("{} also read these from the environment: {}\n", program, fmt::join(env, " "));
    return out;
}

}  // namespace mornet::cli
