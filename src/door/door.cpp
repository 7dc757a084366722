// The door program (DOOR.EXE in the home directory): the terminal replaces
// itself with it to hand the machine to a door. It runs the door's child,
// then starts the terminal again in door mode, which reads ZRDOOR.DAT back.
//
//   DOOR.EXE d -exl TERMINAL COM SPEED PARITY DATA STOP STATE CONNECT
//
// The child is $ZR_DOOR_CHILD (as the user typed it), else line 1 of
// ZRDOOR.DAT beside this program; it runs through the command processor
// ($COMSPEC, else $SHELL, else /bin/sh) with the host terminal, and with
// the serial device $ZR_DOOR_LINE on its standard input and output when
// the terminal's line is one. The terminal comes back as
//   TERMINAL -E SPEED PARITY DATA STOP STATE CONNECT
// whatever the child did.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string child_from_file(const char *self)
{
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    FILE *f = std::fopen((dir + "/ZRDOOR.DAT").c_str(), "r");
    if (!f)
        return "";
    char line[128] = "";
    if (!std::fgets(line, sizeof line, f))
        line[0] = 0;
    std::fclose(f);
    line[std::strcspn(line, "\r\n")] = 0;
    return line;
}

const char *command_processor()
{
    for (const char *name : {"COMSPEC", "SHELL"}) {
        const char *v = std::getenv(name);
        if (v && *v)
            return v;
    }
    return "/bin/sh";
}

int run_child(const std::string &child)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const char *line = std::getenv("ZR_DOOR_LINE");
        if (line && *line) {
            const int fd = open(line, O_RDWR | O_NOCTTY);
            if (fd >= 0) {
                dup2(fd, 0);
                dup2(fd, 1);
                if (fd > 1)
                    close(fd);
            }
        }
        const char *shell = command_processor();
        if (child.empty())
            execl(shell, shell, static_cast<char *>(nullptr));
        else
            execl(shell, shell, "-c", child.c_str(), static_cast<char *>(nullptr));
        std::fprintf(stderr, "DOOR: cannot run %s: %s\n", shell, std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 11 || std::strcmp(argv[1], "d") != 0 || std::strcmp(argv[2], "-exl") != 0) {
        std::fprintf(stderr,
                     "usage: %s d -exl TERMINAL COM SPEED PARITY DATA STOP STATE CONNECT\n"
                     "(the terminal starts this program itself for a door)\n",
                     argc > 0 ? argv[0] : "DOOR.EXE");
        return 2;
    }
    const char *env_child = std::getenv("ZR_DOOR_CHILD");
    const std::string child = env_child ? env_child : child_from_file(argv[0]);
    unsetenv("ZR_DOOR_CHILD");
    run_child(child);

    char *terminal = argv[3];
    char e[] = "-E";
    char *again[] = {terminal, e, argv[5], argv[6], argv[7], argv[8], argv[9], argv[10], nullptr};
    execv(terminal, again);
    std::fprintf(stderr, "DOOR: cannot start %s again: %s\n", terminal, std::strerror(errno));
    return 1;
}
