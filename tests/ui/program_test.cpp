// tpwh2 without a display to open: one line that says so and how to run headless, exit code 1,
// never the toolkit's abort.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testing_support::readFileOrEmpty;
using testing_support::TempDir;

struct Outcome {
    // Stays -1 when the program could not be spawned.
    int status = -1;
    std::string err;
};

Outcome runProgram(const TempDir &tmp, std::vector<std::string> env)
{
    // Each XDG entry is rebuilt under the temporary folder, so XDG_DATA_HOME=/data becomes
    // XDG_DATA_HOME= plus the folder plus /data. The child's environment is only env, so it has no
    // DISPLAY unless a case adds one.
    for (const char *name : {"XDG_DATA_HOME=/data", "XDG_CONFIG_HOME=/config", "XDG_RUNTIME_DIR=/run"}) {
        const std::string s = name;
        env.push_back(s.substr(0, s.find('=') + 1) + tmp.path() + s.substr(s.find('=') + 1));
    }
    env.push_back("PATH=/usr/bin:/bin");
    const std::string errPath = tmp.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stderr (descriptor 2) goes to a file truncated on each run, so each case reads only its own
    // output.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers point into env's strings, which must stay unchanged until posix_spawn has used
    // them.
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A writable array because argv takes char *, while the macro is a string literal.
    char program[] = WH2_TPWH2_PATH;
    char *argv[] = {program, nullptr};
    pid_t pid = -1;
    Outcome run;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // As a shell reports it: the exit code, or 128 plus the signal number when the child was
        // killed.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.err = readFileOrEmpty(errPath);
    return run;
}

TEST(Program, WithoutADisplayItSaysSoInOneLineAndHowToRunHeadless)
{
    // Both cases share one folder; the stderr file is truncated between them.
    TempDir tmp;
    struct Case {
        std::vector<std::string> env;
        const char *why;
    } cases[] = {
        {{}, "tpwh2: no display (DISPLAY is not set); to run the cameras without windows: tpwh2 --headless\n"},
        {{"DISPLAY=:987"},
         "tpwh2: the X display :987 does not answer; to run the cameras without windows: tpwh2 --headless\n"},
    };
    for (const Case &c : cases) {
        const Outcome run = runProgram(tmp, c.env);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, c.why);
    }
}

} // namespace
