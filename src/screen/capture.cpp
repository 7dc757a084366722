#include "screen/capture.h"

int capture_state = CAPTURE_OFF;

void capture_put(int) {}
int capture_kb() { return 0; }
void capture_toggle(const char *) {}
void capture_suspend_toggle() {}
void capture_view() {}
void capture_leave() { capture_state = CAPTURE_OFF; }
