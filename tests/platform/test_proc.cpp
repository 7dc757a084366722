// Child programs: exit codes, the command processor, batch files as
// scripts, the working directory and signal dispositions of a child, and
// the environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

// Runs real child processes through proc_exec_wait, proc_shell and proc_exec_replace and judges
// them by exit status, by the files they leave in the test directory and by dos_errno after a
// failure. The fixture starts each test with COMSPEC unset and SHELL set to /bin/sh, so the shell
// in use is known. Death by a signal is expected as 128 plus the signal number, while -1 means the
// program could not be started.
bool host_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        // Copied before unsetenv, after which a pointer into the environment may no longer be
        // used. An unset COMSPEC becomes the empty string, as a std::string cannot be built from
        // null.
        saved_comspec_ = env_get("COMSPEC") ? env_get("COMSPEC") : "";
        unsetenv("COMSPEC");
        setenv("SHELL", "/bin/sh", 1);
    }
    void TearDown() override
    {
        if (!saved_comspec_.empty())
            setenv("COMSPEC", saved_comspec_.c_str(), 1);
        plat_test_init();
    }
    std::string saved_comspec_;
};

TEST_F(ProcTest, ExecWaitReturnsTheExitCodeOrMinusOne)
{
    struct Case {
        std::vector<std::string> argv;
        int result;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "exit 0"}, 0},              // found on PATH
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"/no/such/program"}, -1},
    };
    for (const Case &c : cases) {
        // argv needs writable characters, so the strings are copied; args must outlive the
        // pointers taken from it.
        std::vector<std::string> args = c.argv;
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(proc_exec_wait(argv[0], argv.data()), c.result) << c.argv[0] << " " << c.argv.back();
    }
    // The case that cannot start is the last in the table, so its error code is the one left here.
    EXPECT_EQ(dos_errno(), DOSERR_FILE_NOT_FOUND);
}

TEST_F(ProcTest, ShellRunsTheCommandProcessor)
{
    EXPECT_EQ(proc_shell("exit 3"), 3);
    setenv("COMSPEC", "/bin/sh", 1);
    // Had the child not inherited COMSPEC, test would fail and the shell would leave with 1
    // instead of 4.
    EXPECT_EQ(proc_shell("test -n \"$COMSPEC\" && exit 4"), 4);
    setenv("COMSPEC", "/no/such/shell", 1);
    EXPECT_EQ(proc_shell("exit 0"), -1);
    EXPECT_EQ(dos_errno(), DOSERR_FILE_NOT_FOUND);
}

TEST_F(ProcTest, ChildStartsInTheCurrentDosDirectoryWithDefaultSignals)
{
    ASSERT_EQ(dos_mkdir("WORK"), 0);
    ASSERT_EQ(dos_chdir("WORK"), 0);
    EXPECT_EQ(proc_shell("echo > here.txt"), 0);
    EXPECT_TRUE(host_exists(std::string(plat_test_dir()) + "/WORK/here.txt"));

    // An interrupt ignored here must not stay ignored in the child.
    struct sigaction ign = {}, old;
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &old);
    // SIG_IGN survives an exec, so without a reset the shell would outlive its own kill and return
    // 0.
    EXPECT_EQ(proc_shell("kill -INT $$; exit 0"), 128 + SIGINT);
    sigaction(SIGINT, &old, nullptr);
}

TEST_F(ProcTest, BatchFileRunsAsAScriptWithItsWordsAsArguments)
{
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it runs. Its name is in lower case and the command in upper case: the lookup must ignore
    // case.
    std::ofstream(std::string(plat_test_dir()) + "/zmodemr.bat")
        << "[ \"$1\" = '$(touch${IFS}pwned)' ] && [ \"$2\" = 2400 ] && exit 42\nexit 1\n";
    EXPECT_EQ(proc_shell("ZMODEMR.BAT $(touch${IFS}pwned) 2400"), 42);
    EXPECT_FALSE(host_exists(std::string(plat_test_dir()) + "/pwned"));   // words are never shell input
    EXPECT_EQ(proc_shell("NOSUCH.BAT 1"), -1);
    EXPECT_EQ(dos_errno(), DOSERR_FILE_NOT_FOUND);
}

TEST_F(ProcTest, ExecReplaceBecomesTheProgramWithDefaultSignals)
{
    // In a child of the test, which the program then replaces.
    const pid_t pid = fork();
    // The child reports by exit code: 1 and 2 for a failed check, 4 if the last exec returns.
    // _exit skips the exit handlers that fork copied from the test program.
    if (pid == 0) {
        signal(SIGINT, SIG_IGN);
        char *missing[] = {const_cast<char *>("nosuch"), nullptr};
        if (proc_exec_replace("/no/such/program", missing) != -1 || dos_errno() != DOSERR_FILE_NOT_FOUND)
            _exit(1);
        struct sigaction sa;
        if (sigaction(SIGINT, nullptr, &sa) != 0 || sa.sa_handler != SIG_IGN)
            _exit(2);   // a failed exec puts the dispositions back
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("kill -INT $$; exit 3"),
                        nullptr};
        proc_exec_replace("/bin/sh", argv);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST_F(ProcTest, EnvironmentAndOwnExecutable)
{
    // The rows share one environment and run in order: the third removes ZR_TEST_VAR, so the
    // fourth can expect it to be unset still.
    struct Case {
        const char *put;
        int result;
        const char *name, *value;   // value null: not set
    } cases[] = {
        {"ZR_TEST_VAR=abc", 0, "ZR_TEST_VAR", "abc"},
        {"ZR_TEST_VAR=a=b", 0, "ZR_TEST_VAR", "a=b"},
        {"ZR_TEST_VAR=", 0, "ZR_TEST_VAR", nullptr},   // an empty value removes it, as SET does
        {"=abc", -1, "ZR_TEST_VAR", nullptr},
        {"NOEQUALS", -1, "NOEQUALS", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(env_put(c.put), c.result) << c.put;
        if (c.value)
            EXPECT_STREQ(env_get(c.name), c.value) << c.put;
        else
            EXPECT_EQ(env_get(c.name), nullptr) << c.put;
    }
    const char *self = proc_self_exe();
    ASSERT_EQ(self[0], '/');
    EXPECT_EQ(access(self, X_OK), 0);
}

} // namespace
