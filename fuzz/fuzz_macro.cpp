// Macro texts, macro files and keyboard recordings of arbitrary bytes
// through the playback engine: no crash, no sanitizer report, every key a
// well-formed key record, and playback always comes to an end.
//
// Input: the first byte chooses the form (0 a macro file whose slots are
// played in turn, 1 a .MAC recording, 2 a text handed over as a script
// would); the rest is the content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "config/macros.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "platform/heap.h"
#include "platform/platform.h"

namespace {

std::string home;

bool set_up()
{
    plat_test_init();
    settings_defaults(false);
    normalize_settings();
    settings.TL = 0;
    settings.MD = 0;
    home = plat_test_dir();
    copy_bounded(zrpath_dir, "C:\\", sizeof zrpath_dir);
    macro_table = static_cast<uint8_t *>(far_alloc(MACRO_COUNT * MACRO_SLOT_BYTES));
    return macro_table != nullptr;
}

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// Plays until the engine has nothing more, starting macros for function
// keys as the keyboard poll does (with the poll's bound on starts).
void drain()
{
    int starts = 0;
    for (long steps = 0;; steps++) {
        if (steps > 2000000)
            __builtin_trap();   // playback that never ends
        char key[4] = {1, 1, 1, 1};
        macro_feed(key);
        if (key[0] == 0) {
            if (key[1] != 0 && key[2] != 0)
                __builtin_trap();
            if (macro_input_pause()) {
                macro_input_pause_clear();
                macro_resume();
                continue;
            }
            if (!macro_playing())
                return;
            continue;
        }
        if (key[0] == 0x1B && key[1]) {
            if (key[2] != 0)
                __builtin_trap();
            const int scan = static_cast<uint8_t>(key[1]);
            int n = -1;
            if (scan >= 0x3B && scan <= 0x44)
                n = scan - 0x3B;
            else if (scan >= 0x54 && scan <= 0x71)
                n = scan - 0x4A;
            if (n >= 0 && starts < 16) {
                starts++;
                macro_start(n);
            }
        } else if (key[1] != 0) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = set_up();
    if (!ready || size == 0)
        return 0;
    const int form = data[0] % 3;
    data++;
    size--;
    memset(macro_table, 0, MACRO_COUNT * MACRO_SLOT_BYTES);
    if (form == 0) {
        write_file(home + "/ZR.KEY", data, size);
        load_macros();
        for (int slot = 0; slot < MACRO_COUNT; slot++) {
            if (strlen(macro_text(slot)) > MACRO_TEXT_MAX)
                __builtin_trap();
            macro_start(slot);
            drain();
        }
    } else if (form == 1) {
        write_file(home + "/FUZZ.MAC", data, size);
        if (playback_open("C:\\FUZZ.MAC") == 0)
            drain();
        playback_close();
    } else {
        std::string text(reinterpret_cast<const char *>(data), size);
        macro_start_text(text.c_str());
        drain();
    }
    return 0;
}
