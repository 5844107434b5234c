// SPDX-License-Identifier: MIT
// console: UTF-8 decoded for a console, and on Windows the pipe and thread
// that bring the standard streams' bytes to it as UTF-16.
#include "platform/console.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <new>

#include "platform/win32.h"
#endif

namespace lexcrib {

namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// What a lead byte beyond ASCII starts: how many continuation bytes follow
// and the range the first of them must fall in. None for the bytes that
// start no character: continuation bytes, C0 and C1 (whose sequences would
// all be overlong forms of ASCII), F5 and above (beyond U+10FFFF).
struct Lead {
    std::uint8_t needed;
    std::uint8_t lowest;
    std::uint8_t highest;
};
constexpr Lead lead_of(unsigned char byte) {
    if (byte < 0xC2) return {0, 0, 0};
    if (byte < 0xE0) return {1, 0x80, 0xBF};
    // E0 80..9F would be overlong, ED A0..BF a surrogate.
    if (byte < 0xF0) return {2, byte == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
                             byte == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
    // F0 80..8F would be overlong, F4 90..BF beyond U+10FFFF.
    if (byte < 0xF5) return {3, byte == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
                             byte == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
    return {0, 0, 0};
}

void append_utf16_of(std::u16string& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out.push_back(static_cast<char16_t>(code_point));
        return;
    }
    const char32_t above = code_point - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (above >> 10U)));
    out.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FFU)));
}

}  // namespace

void ConsoleTextDecoder::start(unsigned char lead, std::u16string& out) {
    if (lead < 0x80) {
        out.push_back(lead);
        return;
    }
    const Lead what = lead_of(lead);
    if (what.needed == 0) {
        out.push_back(kReplacement);
        return;
    }
    needed_ = what.needed;
    lowest_ = what.lowest;
    highest_ = what.highest;
    code_point_ = lead & (0x3FU >> what.needed);  // 2 bytes: 5 bits, 3: 4, 4: 3
}

void ConsoleTextDecoder::decode(std::string_view bytes, std::u16string& out) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        if (needed_ == 0) {
            start(byte, out);
            ++pos;
        } else if (byte < lowest_ || byte > highest_) {
            // The character is cut short here; this byte is read again as
            // the start of the next one.
            needed_ = 0;
            out.push_back(kReplacement);
        } else {
            code_point_ = (code_point_ << 6U) | (byte & 0x3FU);
            lowest_ = 0x80;
            highest_ = 0xBF;
            ++pos;
            if (--needed_ == 0) append_utf16_of(out, code_point_);
        }
    }
}

void ConsoleTextDecoder::finish(std::u16string& out) {
    if (needed_ != 0) out.push_back(kReplacement);
    *this = ConsoleTextDecoder{};
}

#if defined(_WIN32)
namespace {

// A standard stream, and where it is a console, a descriptor of that
// console, which it writes to again when it is handed back.
struct StandardStream {
    int fd;
    DWORD std_handle;
    int console_fd = -1;
    bool into_pipe = false;
};

// Everything the console's thread and the streams' setup share. The thread
// reads only `pipe`, `console`, `decoder`, `text` and `bytes`, and only
// between its start and hand_back_consoles(), which waits for its end.
struct ConsolePump {
    StandardStream streams[2] = {{1, STD_OUTPUT_HANDLE}, {2, STD_ERROR_HANDLE}};
    HANDLE pipe = nullptr;  // the end the thread reads
    HANDLE thread = nullptr;
    HANDLE console = nullptr;
    ConsoleTextDecoder decoder;
    std::u16string text;  // room for what one read gives, made before the thread starts
    char bytes[4096] = {};
};

ConsolePump& pump() {
    static ConsolePump state;
    return state;
}

std::FILE* stream_of(int fd) { return fd == 1 ? stdout : stderr; }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void write_to_console(HANDLE console, std::u16string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()),
                          static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
            written == 0)
            return;  // a console that takes nothing more: the rest is dropped
        text.remove_prefix(written);
    }
}

unsigned __stdcall run_pump(void* state) {
    ConsolePump& p = *static_cast<ConsolePump*>(state);
    DWORD got = 0;
    // The read fails once every write end of the pipe is closed.
    while (ReadFile(p.pipe, p.bytes, sizeof p.bytes, &got, nullptr) != 0) {
        p.text.clear();
        p.decoder.decode(std::string_view(p.bytes, got), p.text);
        write_to_console(p.console, p.text);
    }
    return 0;
}

// Has `fd` refer to what `target` refers to, keeping the text or binary mode
// that `fd` has (the program may have set it). False, with `fd` unchanged,
// when the system refuses.
bool point_at(int fd, int target) {
    const int mode = _setmode(fd, _O_BINARY);
    const bool pointed = _dup2(target, fd) == 0;
    if (mode != -1) (void)_setmode(fd, mode);
    return pointed;
}

void close_console_fds(ConsolePump& p) {
    for (StandardStream& s : p.streams) {
        if (s.console_fd >= 0) (void)_close(s.console_fd);
        s.console_fd = -1;
    }
}

// Keeps a descriptor of each standard stream that is a console and names the
// console the thread writes to. False when no stream is one, and when both
// hold the one same handle (a parent may give them so): pointing the first
// elsewhere would close the second's.
bool find_consoles(ConsolePump& p) {
    p.console = nullptr;
    if (handle_of(1) == handle_of(2)) return false;
    for (StandardStream& s : p.streams) {
        if (!is_console(handle_of(s.fd))) continue;
        s.console_fd = _dup(s.fd);
        // stdout and stderr on consoles are on the same one: a process has one.
        if (s.console_fd >= 0 && p.console == nullptr) p.console = handle_of(s.console_fd);
    }
    return p.console != nullptr;
}

// The pipe and its thread; the descriptor of the pipe's write end, or -1
// when they cannot be had.
int start_pump(ConsolePump& p) {
    HANDLE write_end = nullptr;
    if (CreatePipe(&p.pipe, &write_end, nullptr, 0) == 0) return -1;
    const int write_fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(write_end), _O_WRONLY);
    if (write_fd < 0) {
        CloseHandle(write_end);
    } else {
        p.thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_pump, &p, 0, nullptr));
        if (p.thread != nullptr) return write_fd;
        (void)_close(write_fd);
    }
    CloseHandle(p.pipe);
    p.pipe = nullptr;
    return -1;
}

void redirect_to_pipe(StandardStream& s, int write_fd) {
    std::FILE* const stream = stream_of(s.fd);
    (void)std::fflush(stream);
    s.into_pipe = point_at(s.fd, write_fd);
    if (!s.into_pipe) return;
    // A stream on a pipe would be buffered whole; on a console each call is
    // written at once, and so it stays, in the same order as before.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    // Children see the console itself, as they would without the pipe.
    (void)SetStdHandle(s.std_handle, handle_of(s.console_fd));
}

void hand_back_at_exit() { hand_back_consoles(); }

}  // namespace

void write_consoles_as_utf16() {
    ConsolePump& p = pump();
    if (p.thread != nullptr) return;
    static const bool registered = std::atexit(hand_back_at_exit) == 0;
    if (!registered) return;  // without it the last writes could be lost
    try {
        p.text.reserve(sizeof p.bytes + 1);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!find_consoles(p)) {
        close_console_fds(p);
        return;
    }
    const int write_fd = start_pump(p);
    if (write_fd < 0) {
        close_console_fds(p);
        return;
    }
    for (StandardStream& s : p.streams) {
        if (s.console_fd >= 0) redirect_to_pipe(s, write_fd);
    }
    (void)_close(write_fd);  // the streams hold the pipe now
}

void hand_back_consoles() {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    ConsolePump& p = pump();
    if (p.thread == nullptr) return;
    for (StandardStream& s : p.streams) {
        // The write end must close, or the thread never ends.
        if (s.into_pipe && !point_at(s.fd, s.console_fd)) (void)_close(s.fd);
        s.into_pipe = false;
    }
    (void)WaitForSingleObject(p.thread, INFINITE);
    p.text.clear();
    p.decoder.finish(p.text);
    write_to_console(p.console, p.text);
    CloseHandle(p.thread);
    CloseHandle(p.pipe);
    p.thread = nullptr;
    p.pipe = nullptr;
    close_console_fds(p);
}

bool alone_in_console() {
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1 && is_console(GetStdHandle(STD_INPUT_HANDLE)) &&
           is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

void wait_for_key() {
    hand_back_consoles();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input)) return;
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) != 0 && read == 1) {
        if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) continue;
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) return;
    }
}
#else
void write_consoles_as_utf16() {}

void hand_back_consoles() {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
}

bool alone_in_console() { return false; }

void wait_for_key() {}
#endif

}  // namespace lexcrib
