// Phone directory: the directory file, its screen and its sort.
// Until the directory is built, Alt-D and Alt-O do nothing.
#pragma once

// Alt-D: the directory screen. Returns a scan code to run next (0 = none);
// *connected tells whether a call connected.
int phone_screen(bool *connected);
// Alt-O: sort the directory file.
void phone_sort();
