// The virtual modem: a Hayes-compatible AT command interpreter on a COM
// port's line, dialing telnet or raw TCP connections.
#pragma once
