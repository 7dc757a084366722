// Child programs: fork and exec with the host terminal handed over, every
// signal back at its default in the child, and a close-on-exec pipe that
// tells the parent when the exec itself failed (then the result is -1 and
// dos_errno says why, so "file not found" reads as DOS would say it).
#include "platform/proc.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/dosfs.h"

namespace {

// The descriptor the next child gets as its standard input and output.
int child_stdio_fd = -1;

// In the child, between fork and exec: only async-signal-safe calls.
void child_defaults()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s = 1; s < NSIG; s++)
        sigaction(s, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void exec_program(const char *program, char *const argv[])
{
    if (std::strchr(program, '/'))
        execv(program, argv);
    else
        execvp(program, argv);
}

void sleep_ms(int ms)
{
    timespec ts{0, long(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Waits for the child, asking stop() meanwhile; one that is asked to stop
// gets SIGTERM, and SIGKILL when it is still there two seconds later.
pid_t wait_child(pid_t pid, int *status, bool (*stop)())
{
    if (!stop) {
        pid_t w;
        do {
            w = waitpid(pid, status, 0);
        } while (w < 0 && errno == EINTR);
        return w;
    }
    int term_ms = -1;   // since SIGTERM
    for (;;) {
        const pid_t w = waitpid(pid, status, WNOHANG);
        if (w != 0 && !(w < 0 && errno == EINTR))
            return w;
        if (term_ms < 0 && stop()) {
            kill(pid, SIGTERM);
            term_ms = 0;
        } else if (term_ms >= 0 && (term_ms += 20) == 2000) {
            kill(pid, SIGKILL);
        }
        sleep_ms(20);
    }
}

// The program's exit code, 128 + the signal that ended it, or -1 when it
// could not be started.
int run_and_wait(const char *program, char *const argv[], bool (*stop)() = nullptr)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        dos_set_errno(dos_errno_from_host(errno));
        return -1;
    }
    std::fflush(nullptr);
    disp_suspend();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        child_defaults();
        if (child_stdio_fd >= 0) {
            dup2(child_stdio_fd, 0);
            dup2(child_stdio_fd, 1);
        }
        exec_program(program, argv);
        const int e = errno;
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
        const int e = errno;
        close(report[0]);
        disp_resume();
        dos_set_errno(e == EAGAIN || e == ENOMEM ? DOSERR_NOT_ENOUGH_MEMORY : dos_errno_from_host(e));
        return -1;
    }
    if (stop)
        disp_child_keys(true);   // the child has the line, not the keyboard
    int child_errno = 0;
    ssize_t got;
    do {
        got = read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    const pid_t w = wait_child(pid, &status, got == static_cast<ssize_t>(sizeof child_errno) ? nullptr : stop);
    disp_resume();
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        dos_set_errno(dos_errno_from_host(child_errno));
        return -1;
    }
    if (w < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

const char *command_processor()
{
    const char *c = std::getenv("COMSPEC");
    if (c && *c)
        return c;
    c = std::getenv("SHELL");
    if (c && *c)
        return c;
    return "/bin/sh";
}

bool ends_with_bat(const std::string &word)
{
    return word.size() > 4 && strcasecmp(word.c_str() + word.size() - 4, ".bat") == 0;
}

} // namespace

const char *env_get(const char *name)
{
    return name ? std::getenv(name) : nullptr;
}

int env_put(const char *name_equals_value)
{
    if (!name_equals_value)
        return -1;
    const char *eq = std::strchr(name_equals_value, '=');
    if (!eq || eq == name_equals_value)
        return -1;
    const std::string name(name_equals_value, eq);
    // As with DOS SET, an empty value removes the variable.
    if (eq[1] == '\0')
        return unsetenv(name.c_str()) == 0 ? 0 : -1;
    return setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}

int proc_shell(const char *command)
{
    const char *shell = command_processor();
    if (!command || !*command) {
        char *argv[] = {const_cast<char *>(shell), nullptr};
        return run_and_wait(shell, argv);
    }
    // A batch file runs as a script of the command processor, its words as
    // the script's arguments, without a second round of shell parsing: the
    // words may carry file names that came over the line.
    std::vector<std::string> words;
    for (const char *p = command; *p;) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *q = p;
        while (*q && *q != ' ' && *q != '\t')
            q++;
        if (q > p)
            words.emplace_back(p, q);
        p = q;
    }
    if (!words.empty() && ends_with_bat(words[0])) {
        char host[PATH_MAX];
        if (dos_host_path(words[0].c_str(), host, sizeof host) != 0 || access(host, R_OK) != 0) {
            dos_set_errno(DOSERR_FILE_NOT_FOUND);
            return -1;
        }
        words[0] = host;
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(shell));
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        return run_and_wait(shell, argv.data());
    }
    char dash_c[] = "-c";
    char *argv[] = {const_cast<char *>(shell), dash_c, const_cast<char *>(command), nullptr};
    return run_and_wait(shell, argv);
}

void proc_child_stdio(int fd) { child_stdio_fd = fd; }

int proc_exec_wait(const char *program, char *const argv[])
{
    if (!program || !*program || !argv) {
        dos_set_errno(DOSERR_FILE_NOT_FOUND);
        return -1;
    }
    return run_and_wait(program, argv);
}

int proc_exec_wait_until(const char *program, char *const argv[], bool (*stop)())
{
    if (!program || !*program || !argv) {
        dos_set_errno(DOSERR_FILE_NOT_FOUND);
        return -1;
    }
    return run_and_wait(program, argv, stop);
}

int proc_exec_replace(const char *program, char *const argv[])
{
    if (!program || !*program || !argv) {
        dos_set_errno(DOSERR_FILE_NOT_FOUND);
        return -1;
    }
    // Ignored signals would stay ignored across exec: put them back, and
    // restore them if the exec fails.
    struct sigaction saved[NSIG];
    std::memset(saved, 0, sizeof saved);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; s++) {
        if (sigaction(s, nullptr, &saved[s]) == 0 && saved[s].sa_handler == SIG_IGN)
            sigaction(s, &dfl, nullptr);
    }
    std::fflush(nullptr);
    disp_suspend();
    exec_program(program, argv);
    const int e = errno;
    disp_resume();
    for (int s = 1; s < NSIG; s++) {
        if (saved[s].sa_handler == SIG_IGN)
            sigaction(s, &saved[s], nullptr);
    }
    dos_set_errno(dos_errno_from_host(e));
    return -1;
}

const char *proc_self_exe()
{
    static char path[PATH_MAX];
    if (!path[0]) {
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        path[n > 0 ? n : 0] = '\0';
    }
    return path;
}
