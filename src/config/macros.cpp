#include "config/macros.h"

void macro_feed(char *) {}
bool playback_file_open() { return false; }
void playback_close() {}
bool recorder_open() { return false; }
void recorder_key(const char *) {}
void recorder_close() {}
void macro_start(int) {}
void macro_start_text(const char *) {}
bool macro_input_pause() { return false; }
void macro_input_pause_clear() {}
void macro_resume() {}
void load_macros() {}
void macro_setup_screen(char *key_out) { key_out[0] = 0; }
void recorder_start() {}
void playback_start() {}
