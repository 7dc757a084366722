// Setup menus (Alt-I). Until they are built the menu does nothing.
#pragma once

// Runs the Reconfigure menu; returns the scan code of an extended key that
// ended it, else 0.
int reconfigure_menu();
