// quarrow: compiles a Quake .map into a .bsp.

#include <cstdio>

#include <fmt/format.h>

#include "mornet/args.hpp"
#include "quarrow/entry.hpp"

int main(int argc, char** argv) {
    auto args = mornet::cli::process_args(argc, argv);
    if (!args) {
        std::fputs(fmt::format("quarrow: {}; pass paths and options as UTF-8 text\n", args.error()).c_str(), stderr);
        return 2;
    }
    return quarrow::entry::run(*args);
}
