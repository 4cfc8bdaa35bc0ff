#pragma once
// Running programs from the tests through the POSIX shell, their two streams caught in files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace shell_run {

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The text as one single-quoted shell word.
inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command line with no input, its standard output and error caught in files of
// `dir` (removed afterwards). On Windows nothing runs and the status stays -1.
inline Outcome shell(const std::string& command, const std::filesystem::path& dir) {
    Outcome r;
#ifndef _WIN32
    const auto out = dir / ".out", err = dir / ".err";
    const std::string cmd =
        "(" + command + ") </dev/null >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
#else
    (void)command;
    (void)dir;
#endif
    return r;
}

}  // namespace shell_run
