// The "Enter Filename" prompt that the file viewer, the printer command,
// ASCII transmit and scripts share to open a text file.
#include <cstring>

#include "common/common.h"
#include "platform/conio.h"
#include "screen/window.h"
#include "transfer/transfer.h"

char ask_text_name[41] = "";

FILE *ask_text_file(const char *dir, const char *ext, bool *cancelled)
{
    for (;;) {
        con_cputs(" Enter Filename: ");
        // In a narrow window the field goes on the next line.
        if (con_wherex() + 40 > win_right - win_left + 1)
            con_cputs("\n ");
        const bool esc = input_new(ask_text_name, 40, 0);
        con_cputs("\n");
        trim_blanks(ask_text_name);
        if (esc || !ask_text_name[0]) {
            ask_text_name[0] = 0;
            *cancelled = true;
            return nullptr;
        }
        char name[60];
        copy_bounded(name, ask_text_name, sizeof name);
        if (!strchr(name, '.') && ext && ext[0]) {
            const size_t n = strlen(name);
            snprintf(name + n, sizeof name - n, "%s%s", ext[0] == '.' ? "" : ".", ext);
        }
        char path[160];
        if (!strchr(name, '\\') && !strchr(name, ':') && dir && dir[0])
            path_join(path, dir, name);
        else
            copy_bounded(path, name, sizeof path);
        if (FILE *f = text_open_retry(path)) {
            *cancelled = false;
            return f;
        }
        error_access(name);
        transfer_result = 3;
    }
}
