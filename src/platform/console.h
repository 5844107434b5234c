// SPDX-License-Identifier: MIT
// console: the standard streams where they are a console, and the console
// window a program may have to itself.
//
// Both programs write UTF-8 to stdout and stderr. A pipe or a file takes
// those bytes as they are, and so does a POSIX terminal. A Windows console
// would read them in its code page (in code page 850 "Daten Ü" shows as
// "Daten ├£"), so on Windows, where stdout or stderr is a console,
// write_consoles_as_utf16 puts a pipe in its place: every printf, fputs and
// fwrite of the stream goes into it unchanged, in the order of the calls
// (stdout and stderr share the one pipe, each unbuffered as a console stream
// is), and a thread of this file hands what arrives to the console as UTF-16
// with WriteConsoleW. It is the one thread of the programs outside fast/: it
// exists for the text to be right, not for speed, so LEXCRIB_THREADS does
// not govern it. A stream that is no console is left alone and gets exactly
// the bytes it always got. On POSIX none of this is needed and nothing is
// done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lexcrib {

// UTF-8 decoded for a console, a piece at a time, as it arrives from a
// stream's writes: a character may be split between two pieces. Nothing is
// refused: each ill-formed part becomes one U+FFFD, the part being what
// Unicode calls a maximal subpart (a stray byte, or a sequence cut short, up
// to the byte that breaks it, which then starts anew).
class ConsoleTextDecoder {
public:
    // Appends the UTF-16 of `bytes` to `out`, continuing the character the
    // last call left unfinished and keeping the one this call leaves
    // unfinished for the next. Appends at most bytes.size() + 1 units.
    void decode(std::string_view bytes, std::u16string& out);
    // The end of the text: a character left unfinished becomes U+FFFD,
    // appended to `out`. The decoder is then as new.
    void finish(std::u16string& out);

private:
    void start(unsigned char lead, std::u16string& out);
    char32_t code_point_ = 0;
    std::uint8_t needed_ = 0;  // continuation bytes still to come
    // The range the next continuation byte must fall in: narrower than
    // 80..BF after a lead byte whose sequences would otherwise include
    // overlong forms, surrogates or code points above U+10FFFF.
    std::uint8_t lowest_ = 0x80;
    std::uint8_t highest_ = 0xBF;
};

// Has stdout and stderr, where either is a Windows console, written to it as
// UTF-16 from now on, until hand_back_consoles() (which runs at exit too, so
// that everything written is on the console before the process ends). Called
// once at a program's start, before anything is written. Where no pipe or
// thread can be had, the streams stay as they were. Does nothing on POSIX.
void write_consoles_as_utf16();

// Flushes stdout and stderr, returns once everything they were given is on
// the console, and has them write to it directly again, as before
// write_consoles_as_utf16: for the end of a program, before it waits for a
// key or starts a program that writes to the same console (PAUSE). Text
// written after it reaches a Windows console in the console's code page.
// On POSIX only the flushes.
void hand_back_consoles();

// Whether this program is alone in a console that it can read a key from and
// that shows its stdout: started by a double-click in Explorer, whose console
// window closes as soon as the program ends. False on POSIX.
bool alone_in_console();

// Hands the consoles back, then waits until a key (not Shift, Ctrl or Alt
// alone) is pressed in the console. Returns at once where there is no
// console to read from, and on POSIX.
void wait_for_key();

}  // namespace lexcrib
