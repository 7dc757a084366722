// Signals: shutdown requests, resize, ignored interrupts, and a crash that
// puts the terminal back before the process dies of the same signal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/display.h"
#include "platform/platform.h"
#include "platform/signals.h"

TEST(Signals, FlagsAndIgnoredInterrupts)
{
    plat_test_init();
    sig_install();
    sig_take_resize();
    raise(SIGINT);    // ignored: Ctrl-C is a key
    raise(SIGQUIT);
    EXPECT_FALSE(sig_shutdown_requested());
    raise(SIGWINCH);
    EXPECT_TRUE(sig_take_resize());
    EXPECT_FALSE(sig_take_resize());
}

// Shutdown requests are one-way for the life of a process, so each case runs
// in a child of its own.
TEST(Signals, TermAndHupRequestTheShutdown)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            sig_install();
            if (sig_shutdown_requested() || sig_shutdown_signal() != 0)
                _exit(10);
            raise(sig);
            raise(sig == SIGTERM ? SIGHUP : SIGTERM);   // the first one is kept
            _exit(sig_shutdown_requested() && sig_shutdown_signal() == sig ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    }
}

// A terminal that hangs up (its far side closed) is no longer waited on,
// and the program is asked to end as on SIGHUP, which a terminal that is
// not the controlling one never sends; `zr --keys` ends with it.
TEST(Signals, HungUpTerminalRequestsTheShutdown)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);  // a hang shows as a failure rather than a stuck test
        plat_test_init();
        sig_install();
        setenv("TERM", "xterm-256color", 1);
        int master, slave;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0 || disp_open_tty_fd(slave) != 0)
            _exit(10);
        plat_idle(5);
        if (disp_input_fd() != slave || sig_shutdown_requested())
            _exit(11);
        close(master);
        plat_idle(5);
        if (disp_input_fd() != -1)
            _exit(12);
        if (!sig_shutdown_requested() || sig_shutdown_signal() != SIGHUP)
            _exit(13);
        // The key check, which waits only for keys, ends too.
        _exit(pckbd_keys_mode() == 128 + SIGHUP ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Signals, CrashRestoresTheTerminalThenDiesOfTheSignal)
{
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
        int master, slave;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        termios before{};
        tcgetattr(slave, &before);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            setenv("TERM", "xterm-256color", 1);
            sig_install();
            if (disp_open_tty_fd(slave) != 0)
                _exit(10);
            raise(sig);
            _exit(11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        termios after{};
        tcgetattr(slave, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << sig;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << sig;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << sig;
        // What it wrote last: the way off the alternate screen.
        std::string out;
        close(slave);
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;   // EIO once the child's side is gone and all is read
            out.append(buf, size_t(n));
        }
        EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << sig;
        close(master);
    }
}
