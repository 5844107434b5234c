// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace lexcrib {

#if defined(_WIN32)
bool wide_from_utf8(const char* text, std::wstring& out) {
    try {
        const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (units <= 0) {
            errno = EINVAL;
            return false;
        }
        out.assign(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), units);
        out.pop_back();  // the terminator the count included
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

bool utf8_from_wide(const wchar_t* text, std::string& out) {
    try {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) {
            errno = EINVAL;
            return false;
        }
        out.assign(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
        out.pop_back();
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

int run_with_utf8_arguments(int argc, wchar_t** argv, int (*program_main)(int, char**)) {
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    std::vector<char*> narrow(args.size() + 1, nullptr);
    for (std::size_t i = 0; i < args.size(); ++i) {
        utf8_from_wide(argv[i], args[i]);
        narrow[i] = args[i].data();
    }
    return program_main(argc, narrow.data());
}

FileHolder open_file(const char* path, const char* mode) {
    std::wstring wide_path;
    std::wstring wide_mode;
    if (!wide_from_utf8(path, wide_path) || !wide_from_utf8(mode, wide_mode)) return nullptr;
    return FileHolder(_wfopen(wide_path.c_str(), wide_mode.c_str()));
}
#else
FileHolder open_file(const char* path, const char* mode) {
    return FileHolder(std::fopen(path, mode));
}
#endif

const char* errno_text() { return std::strerror(errno); }

}  // namespace lexcrib
