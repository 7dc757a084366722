#include "modem/calllog.h"

#include <cstring>

#include "common/common.h"

bool call_in_progress = false;
char connection_name[38];
char connect_time[10];
bool end_call_suppress = false;

void log_connect(const char *name)
{
    copy_bounded(connection_name, name, sizeof connection_name);
    copy_bounded(connect_time, time_text(), sizeof connect_time);
    call_in_progress = true;
}

void end_call()
{
    call_in_progress = false;
    connection_name[0] = 0;
    end_call_suppress = false;
}

void calllog_close() {}

void time_report() {}
void manual_log_entry() {}
void log_write(const char *) {}
void transfer_report(int, const char *) {}
int rate_transfer(long, long *cps)
{
    *cps = 0;
    return 0;
}
