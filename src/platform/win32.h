// SPDX-License-Identifier: MIT
// win32: the Windows interfaces, for the platform's Windows code alone,
// without the parts the tool never uses (which also define min and max as
// macros).
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
