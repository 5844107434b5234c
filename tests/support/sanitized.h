// SPDX-License-Identifier: MIT
// Whether the tests and the programs beside them are built with a sanitizer.
// A sanitized program reserves terabytes of address space for its shadow
// memory and holds freed memory in quarantine: a limit on its address space,
// or its peak memory, tells nothing of the program itself.
#pragma once

namespace fixtures {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace fixtures
