/*
 * Takes one compile from raw command-line arguments to a process exit code. run normalises and
 * parses the arguments, turns them into options, installs logging and the thread pool, and only
 * then calls compile_owned. Each stage returns at once when it fails: bad options or a missing map
 * give 2, later failures give 1, and a parser result carries its own code. Messages go to standard
 * error, except parser results that ask for standard output.
 */
#include "quarrow/entry.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "mornet/cli.hpp"
#include "mornet/invariant.hpp"
#include "quarrow/lib.hpp"
#include "quarrow/options.hpp"

#ifndef TANDREL_GIT_REVISION
// A build that does not define the revision still gets a well-formed version text.
#define TANDREL_GIT_REVISION "000000000000"
#endif

namespace quarrow::entry {
namespace {

void print_err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// u8string returns char8_t text, which does not convert to std::string by itself, so the bytes are
// copied across.
std::string display(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Paths are wide strings on Windows, hence the separate call. Binary mode keeps line endings as
// written on both platforms.
std::FILE* open_log(const std::filesystem::path& p, bool append) {
#ifdef _WIN32
    return _wfopen(p.c_str(), append ? L"ab" : L"wb");
#else
    return std::fopen(p.c_str(), append ? "ab" : "wb");
#endif
}

}  // namespace

std::string version_text() { return fmt::format("{} ({})", version_number, TANDREL_GIT_REVISION); }

mornet::cli::Command command() {
    mornet::cli::Command cmd("quarrow");
    cmd.version(version_text())
        .after_help("options marked [ignored] parse but do nothing in this build")
        .allow_negative_numbers();
    lib::Options::augment_args(cmd);
    cmd.arg(mornet::cli::Arg::positional_arg("file", "MAPFILE").with_help("the map to compile").require());
    // compat_args is handed the command as built so far, so the options and the file argument have
    // to be registered before this loop.
    for (auto& a : mornet::cli::compat_args(mornet::cli::Tool::Bsp, cmd)) cmd.arg(std::move(a));
    return cmd;
}

int run(const std::vector<std::string>& raw_args) {
    namespace cli = mornet::cli;

    // Parse the single-dash form rewritten to the parser's.
    const auto args = cli::normalize_args(raw_args, cli::Tool::Bsp);
    const cli::Command cmd = command();
    auto matches = cmd.parse(args);
    if (!matches) {
        const auto& e = matches.error();
        if (e.to_stdout()) {
            std::fwrite(e.report().data(), 1, e.report().size(), stdout);
            std::fflush(stdout);
        } else {
            print_err(e.report());
        }
        return e.exit_code();
    }
    auto options = lib::Options::from_arg_matches(*matches);
    if (!options) {
        // The error is copied so that the usage text, which comes from the command, can be filled
        // in before it is printed.
        auto error = options.error();
        error.usage = cmd.usage();
        print_err(error.report());
        return 2;
    }
    auto file = matches->get_text("file");
    if (!file) {
        print_err(cli::ParseError{cli::ErrorKind::MissingRequired,
                                  "the following required argument was not provided: file", cmd.usage()}
                      .report());
        return 2;
    }
    // The argument's bytes are taken as UTF-8. Going through u8string keeps non-ASCII names intact
    // where the narrow encoding is a different one.
    const std::filesystem::path map(std::u8string(file->begin(), file->end()));

    // The log file, when asked for; a file that cannot be opened only costs the log.
    cli::LogLayer::File log_file;
    if (auto path = lib::log_path(*options, map)) {
        // Cleared so that the message below cannot show an error left over from an earlier call.
        errno = 0;
        log_file.reset(open_log(*path, options->logappend));
        if (!log_file)
            print_err(fmt::format("quarrow: cannot write the log {}: {}, compiling without one\n", display(*path),
                                  std::error_code(errno, std::generic_category()).message()));
    }

    // The layer takes over the log file, which may be empty. It has to be installed before the
    // compile starts for the compile's events to reach it.
    auto layer = std::make_shared<cli::LogLayer>(
        cli::LogFlags{options->quiet, options->nopercent, options->nostat, options->noprogress, options->nocolor},
        std::move(log_file));
    if (auto installed = cli::install_log_layer(layer, options->verbose); !installed) {
        print_err(installed.error() + "\n");
        return 1;
    }

    print_err(cli::notices_text("quarrow", cli::ignored_given(cmd, *matches), cli::env_options()));

    if (auto pool = cli::init_threads(options->threads); !pool) {
        print_err(fmt::format("quarrow: {}\n", pool.error()));
        return 1;
    }

    try {
        // Ordinary failures come back as text in level. The handlers below cover the two that
        // arrive as exceptions: a broken invariant and exhausted memory.
        auto level = lib::compile_owned(map, *options);
        if (!level) {
            print_err(fmt::format("quarrow: {}\n", level.error()));
            return 1;
        }
    } catch (const mornet::InvariantError& e) {
        print_err(fmt::format("quarrow: internal error, please report it: {}\n", e.what()));
        return 1;
    } catch (const std::bad_alloc&) {
        print_err("quarrow: out of memory\n");
        return 1;
    }
    return 0;
}

}  // namespace quarrow::entry
