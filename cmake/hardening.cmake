# SPDX-License-Identifier: MIT
# The hardening that Debian's build flags give a package, for every target of
# a release build (Release, RelWithDebInfo) made by GCC or clang for an ELF
# system: checked string and memory functions, stack canaries, and a
# relocation table that is read-only once the program has started.
#
# _FORTIFY_SOURCE is undefined first because some compilers (Ubuntu's) define
# it themselves, and a second definition is a warning, which -Werror stops.
# A sanitized or fuzzing build goes without: the sanitizers check more than
# the checked functions do, and those hide the calls from them. MinGW builds
# PE programs, which have neither option.
option(LEXCRIB_HARDENING
       "Release builds: -D_FORTIFY_SOURCE=2, -fstack-protector-strong, -z relro -z now (GCC, clang, ELF)"
       ON)

if(LEXCRIB_HARDENING AND NOT LEXCRIB_SANITIZE AND NOT LEXCRIB_FUZZERS
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  set(release "$<CONFIG:Release,RelWithDebInfo>")
  add_compile_options("$<${release}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  add_link_options("$<${release}:LINKER:-z,relro,-z,now>")
  set(LEXCRIB_HARDENED "${release}")
else()
  set(LEXCRIB_HARDENED 0)
endif()
