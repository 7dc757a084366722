// Script text of arbitrary contents, line by line: reading, expanding,
// splitting, the CASE filter and the variable commands never crash, never
// leave their buffers and always end. The first byte of each line decides
// whether the variables it sets count as remote text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "script/script.h"

namespace {

int no_file(const char *) { return 0; }

bool set_up()
{
    plat_test_init();
    case_file_exists = no_file;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = set_up();
    if (!ready || size == 0)
        return 0;
    for (ScriptVar &v : script_vars)
        v = ScriptVar{};
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    CaseState cs{};
    ScriptLine line;
    ScriptTokens tok;
    int lines = 0;
    while (script_read_line(f, line.text, SCRIPT_LINE_MAX)) {
        if (++lines > 2000)
            break;
        memset(line.remote, 0, sizeof line.remote);
        const bool remote = line.text[0] & 1;
        substitute_line(&line);
        if (strlen(line.text) > SCRIPT_LINE_MAX)
            __builtin_trap();
        tokenize_line(&line, &tok);
        for (const auto &t : tok.t)
            if (strlen(t) > SCRIPT_TOKEN_MAX)
                __builtin_trap();
        for (char *p = tok.t[0]; *p; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 32);
        if (case_filter(&cs, &tok) != CASE_EXECUTE)
            continue;
        if (strcmp(tok.t[0], "CASE") == 0) {
            case_open(&cs, &tok);
        } else if (tok.t[0][0] == 'V') {
            for (bool &r : tok.remote)
                r = r || remote;
            script_var_command(&tok);
            for (const ScriptVar &v : script_vars)
                if (strlen(v.text) > SCRIPT_VAR_MAX)
                    __builtin_trap();
        }
    }
    fclose(f);
    return 0;
}
