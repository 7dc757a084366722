// Capture: everything the terminal shows is kept in a chain of 1 KB blocks
// in far memory. When more than `CL` blocks wait beyond the first, the
// oldest `CL` / 2 move to the spill file "$$SPILL" in the home directory, so
// memory stays bounded however long the session. Switching capture off can
// save the text to the capture file (in `CP`): the spill file first, then
// the chain. While capturing, the text still in memory can be paged through
// and searched ("Review Capture Buffer").
//
// State: capture_state (off, capturing, suspended), the chain (first and
// last block), the KB count shown on the status line, the blocks held
// beyond the first, and the capture file's name (kept between saves).
//
// The line reader over the chain (chain_*) is shared with anything that
// pages the captured text; a position is a block and an index into it, and
// a position without a block is the end (or the start, for the backward
// steps) of the chain.
#pragma once
#include <cstdint>

enum { CAPTURE_OFF = 0, CAPTURE_ON = 1, CAPTURE_SUSPENDED = 2 };
constexpr int CAPTURE_BLOCK_BYTES = 1024;
constexpr int CAPTURE_SPILL_ALL = 32767;
constexpr int CAPTURE_NAME_MAX = 40;
constexpr int CHAIN_LINE_MAX = 256;
constexpr int REVIEW_LINES = 22;

struct CaptureBlock {
    int16_t count;                       // bytes used, 0..1024
    uint8_t data[CAPTURE_BLOCK_BYTES];
    uint8_t spare;
    CaptureBlock *next;
    CaptureBlock *prev;
};

struct ChainPos {
    CaptureBlock *block;
    int index;
};

extern int capture_state;
extern CaptureBlock *capture_first;
extern CaptureBlock *capture_last;
extern int capture_kb_count;             // blocks made since capture started
extern int capture_blocks_held;          // blocks in the chain beyond the first
extern char capture_file_name[CAPTURE_NAME_MAX + 1];
extern char capture_search_text[61];

// The terminal's every displayed character; only stored while capturing.
// Runs for each byte received, so the common case (a byte that is not a
// Backspace and does not fill the block) is a compare and a store here;
// the rest is capture_put_slow.
void capture_put_slow(int c);
inline void capture_put(int c)
{
    CaptureBlock *b = capture_last;
    if (capture_state == CAPTURE_ON && b && c != 8 && b->count < CAPTURE_BLOCK_BYTES - 1) {
        b->data[b->count] = static_cast<uint8_t>(c);
        b->count = static_cast<int16_t>(b->count + 1);
        return;
    }
    capture_put_slow(c);
}
int capture_kb();
// Fresh chain in the given state (0 frees nothing: see capture_discard).
// A chain still held is spilled first, so nothing captured is lost.
void capture_set_state(int state);
// Move the n oldest full blocks to the spill file (CAPTURE_SPILL_ALL: every
// block, the chain is then empty). 0, or -1 when the spill file could not
// be written (the blocks stay in memory and capture is suspended).
int capture_spill(int n);
// Alt-C with an empty name; a name (scripts) saves there without questions.
void capture_toggle(const char *name);
void capture_suspend();                  // Alt-4
void capture_review();                   // Alt-8
// Where the review's view stood when it was closed, and its page drawing
// (22 lines from top into the current window).
extern ChainPos capture_review_top;
void capture_review_draw(ChainPos top);
void capture_discard();
// 0 written, 1 not written.
int capture_save(bool asking);
// Shutdown: the Alt-C dialog, and when the user leaves capture running (or
// there is nobody to ask) every block goes to the spill file, which stays.
void capture_leave();
// The capture header line as written to a new file.
void capture_header_text(char *out, int size);

// The capture-chain line reader.
void chain_step_forward(ChainPos *p);
void chain_step_back(ChainPos *p);
// The line at p (at most 256 characters kept) without its end; p moves to
// the next line. Returns the length.
int chain_read_line(ChainPos *p, char *out);
void chain_line_start(ChainPos *p);
ChainPos chain_view_home();
ChainPos chain_view_end();
bool chain_at_end(const ChainPos &p);
