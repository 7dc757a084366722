// The line given to a child program (an external protocol's batch file, a
// door's child). The child gets one end of a socket pair as its standard
// input and output; the engine moves bytes between the other end and the
// port's line while the port itself is closed. So the connection stays up
// whatever the child does, a telnet line keeps its escaping (0xFF doubled,
// CR NUL as negotiated) because the bytes still pass the telnet layer, the
// virtual modem keeps its pacing and its escape watch, and a serial device
// keeps the rate, format and termios the port gave it.
//
// Bytes the terminal had already taken from the line stay with the
// terminal; bytes that came for the child but that it never read (the
// remote's prompt after the transfer) go back to the terminal when the
// line is taken back.
#pragma once

// Give port com's line (1-4) to a child: the descriptor to make its
// standard input and output (close-on-exec; the caller dups it), or -1.
int relay_begin(int com);
// Take the line back after the child: what it wrote still goes out (for at
// most about two seconds), what it left unread is received again by the
// port, then the socket pair is closed.
void relay_end(int com);
// True while port com's line is given to a child.
bool relay_active(int com);
