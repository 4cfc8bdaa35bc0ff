#pragma once
// GoogleTest helpers for tests that use the GPU: a fixture that fails a test on any validation
// error the validation layer reports (run with VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation),
// and a runner that repeats one test of the running program in a process of its own with extra
// environment variables. Only test programs include this header.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gpu-context/testing.hpp"

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tandrel::gpu::testing {

// Records validation messages from the first instance on and fails the test that saw one.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_validation_messages(true);
        clear_validation_errors();
    }
    void TearDown() override {
        auto errors = validation_errors();
        for (const auto& e : errors) ADD_FAILURE() << "validation error: " << e;
    }
};

// The variable a child process finds its case in.
inline constexpr const char* child_variable = "TANDREL_GPU_TEST_CHILD";

// The case this process was started for, when it is a child.
inline std::optional<std::string> child_case() {
    const char* v = std::getenv(child_variable);
    if (!v) return std::nullopt;
    return std::string(v);
}

struct ChildResult {
    bool ran = false;  // false: the platform cannot spawn (the test should skip)
    int exit_code = -1;
};

// Runs this program again with `--gtest_filter=<filter>` and the environment changed by `set`
// (a value of nullopt removes the variable), plus TANDREL_GPU_TEST_CHILD=<child>.
inline ChildResult run_child(const std::string& filter, const std::string& child,
                             const std::map<std::string, std::optional<std::string>>& set) {
#if defined(_WIN32)
    (void)filter; (void)child; (void)set;
    return {};
#else
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (set.count(name) || name == child_variable) continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : set)
        if (value) env.push_back(name + "=" + *value);
    env.push_back(std::string(child_variable) + "=" + child);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    std::string filter_arg = "--gtest_filter=" + filter;
    std::vector<char*> argv{exe.data(), filter_arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return {true, -1};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return {true, -1};
    return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
#endif
}

}  // namespace tandrel::gpu::testing
