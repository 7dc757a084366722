// The process entry: the platform's long options, --help, --version and
// --keys, then the program itself between plat_init and plat_shutdown.
#include <cstdio>

#include "config/startup.h"
#include "core/core.h"
#include "platform/platform.h"

namespace {

// The program's own single-letter options; the platform's follow.
const char USAGE[] =
    "Usage: zr [options] [script]\n"
    "\n"
    "Options begin with '-' or '/' (a '/' word that names an existing path is not one):\n"
    "  -1 ... -4        select the port whose I/O base a following $hex sets\n"
    "  $hex             I/O base address of the port selected by -1 to -4 (e.g. $2F8)\n"
    "  -C               cable mode: carrier is forced, no phone directory at start\n"
    "  -D               keep DTR raised at exit\n"
    "  -E speed parity data stop state connect\n"
    "                   door re-entry (first argument only): the six return values\n"
    "  -K               start with capture on\n"
    "  -L<digit>        alarm base frequency, 0-9 = 156 to 1047 Hz (5 = 660, the default)\n"
    "  -M               door option M on (-MN turns it and its companion off)\n"
    "  -P               log printer on\n"
    "  -Q               beeps off\n"
    "  -S               door option S on\n"
    "  -T<n>, -T n      door option T value\n"
    "  -V<letters>      E enables overlay protocols; D, L, - turn door options off; S toggles\n"
    "  script           a script to run once the program is up\n"
    "\n"
    "Home directory: the program's own files (ZR.CNF, ZR.LOG, MODEM.PHN, the\n"
    "macros and scripts) are kept in the directory named by the environment\n"
    "variable ZRPATH, else in the current directory; the first start there\n"
    "writes ZR.CNF with the built-in settings.\n"
    "\n";

}  // namespace

// The exit status tells how far the start got: 2 when the options are refused, 1 when the platform
// does not come up, 0 after the help or version text, else the result of the keys mode or the
// program.
int main(int argc, char **argv)
{
    // This must come first, as the tests below read plat_options. argc goes in by address, so
    // keep_args later gets the count as this call leaves it.
    if (plat_parse_args(&argc, argv) < 0)
        return 2;
    // Help and version are answered before plat_init, so they print to an untouched terminal; with
    // both given, help wins.
    if (plat_options.help) {
        fputs(USAGE, stdout);
        fputs(plat_options_help(), stdout);
        return 0;
    }
    if (plat_options.version) {
        printf("ZR Volta %s\n", VERSION);
        return 0;
    }
    // plat_init has said why, and left the host terminal as it was.
    if (plat_init() < 0)
        return 1;
    if (plat_options.keys_mode) {
        // The result is held in rc so that plat_shutdown still runs before the return; this path
        // skips keep_args, run_program and exit_files.
        int rc = pckbd_keys_mode();
        plat_shutdown();
        return rc;
    }
    keep_args(argc, argv);
    run_program();
    exit_files();
    plat_shutdown();
    // Only the low eight bits are returned: 256 becomes 0, and -1 becomes 255.
    return exit_code & 0xFF;
}
