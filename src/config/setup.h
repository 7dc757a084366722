// Setup menus (Alt-I): the Reconfigure menu, a full-screen list of 37
// numbered items with their current values, and its sub-menus. Simple items
// are edited in place with the line editor; the others open a sub-menu.
// Which setting an item edits, its label and how many characters or digits
// it takes come from the key table (settings.h); the items that are not
// settings (the sub-menus, the items this edition shows as "n/a") are
// listed in setup.cpp.
//
// Edits go into `settings` at once; Esc in a field ends it without undoing
// what was typed (only the External Protocols rows are edited on a copy).
// Leaving the Reconfigure menu after any item was chosen normalises the
// settings, rewrites ZR.CNF and sets the dispatcher's *settings changed*
// flag (and *port settings changed* when the COM port item was chosen); a
// ZR.CNF that cannot be written costs a message and the settings stay in
// memory. Line settings changed while no call is up are programmed into the
// port at once; during a call they wait for the next start or Alt-S.
#pragma once

// Flags of the last Reconfigure run, cleared when it opens.
extern bool setup_something_chosen;  // any item 1-37 was chosen
extern bool setup_port_chosen;       // item 1 (COM port) was chosen
extern bool setup_colours_changed;   // an item of Screen Colors was chosen

#include "config/settings.h"

// Opens a menu's window and draws its items with the current values, the
// cursor at its prompt (the menus start so; tests look at them this way).
// 0 when the window could not be opened; win_close closes it.
int setup_menu_open(SetupMenu m);

// Runs the Reconfigure menu; returns the scan code of an extended key that
// ended it, else 0.
int reconfigure_menu();

// The sub-menus; each edits its settings and returns on Enter or Esc.
void baud_rates_menu();
void external_protocols_menu();
void ascii_macro_menu();
void path_names_menu();
void prefixes_menu();
void screen_colors_menu();
void miscellaneous_menu();
void flow_control_menu();
void lan_menu();
