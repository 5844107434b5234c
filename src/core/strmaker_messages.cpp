// SPDX-License-Identifier: MIT
// strmaker_messages: the one channel for failure messages, str_error and
// str_ferror: one line "STR Support: <text>" on standard output.
#include <cstdarg>
#include <cstdio>

#include "core/strmaker.h"
#include "platform/memory.h"

using lexcrib::MemHolder;

namespace {
// The most recent formatted message. A longer one is formatted into a block
// of its own length, so it is not cut short; only when even that block
// cannot be had is the first part printed.
char errmessage[256];
}  // namespace

int str_error(const char* text) {
    std::printf("STR Support: %s\n", text);
    return 1;
}

// A printf-style variadic function is this channel's interface; the format
// attribute in the header lets the compiler check every call.
std::int16_t str_ferror(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(errmessage, sizeof errmessage, format, args);
    va_end(args);
    if (needed >= static_cast<int>(sizeof errmessage)) {
        const auto size = static_cast<std::size_t>(needed) + 1;
        MemHolder<char> whole(static_cast<char*>(lexcrib::mem_resize(nullptr, size)));
        if (whole) {
            (void)std::vsnprintf(whole.get(), size, format, again);  // fits: sized by the first
            va_end(again);
            return static_cast<std::int16_t>(str_error(whole.get()));
        }
    }
    va_end(again);
    return static_cast<std::int16_t>(str_error(errmessage));
}
