# SPDX-License-Identifier: MIT
# The ELF program PROGRAM of a hardened build carries what lintian's
# hardening checks look for, read by READELF: a read-only relocation table
# (GNU_RELRO) bound at start (BIND_NOW), stack canaries (__stack_chk_fail)
# and the checked forms of the C library's string and printf functions
# (__*_chk). HARDENED is 1 for a hardened configuration; otherwise there is
# nothing to check.
if(NOT HARDENED)
  message(STATUS "not a hardened configuration: nothing to check")
  return()
endif()

function(read_elf option out)
  execute_process(COMMAND ${READELF} ${option} -W ${PROGRAM}
                  RESULT_VARIABLE status OUTPUT_VARIABLE text)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} ${option} ${PROGRAM} failed: ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_elf(--program-headers headers)
read_elf(--dynamic dynamic)
read_elf(--dyn-syms symbols)
# what | where | regular expression
set(expected
  "a read-only relocation table (-z relro)|headers|GNU_RELRO"
  "binding at start (-z now)|dynamic|BIND_NOW|Flags: NOW"
  "stack canaries (-fstack-protector-strong)|symbols|__stack_chk_fail"
  "checked functions (-D_FORTIFY_SOURCE=2)|symbols|__[a-z0-9_]+_chk@")
set(faults)
foreach(row IN LISTS expected)
  string(REPLACE "|" ";" row "${row}")
  list(POP_FRONT row what where)
  list(JOIN row "|" pattern)
  if(NOT "${${where}}" MATCHES "${pattern}")
    list(APPEND faults "${what}")
  endif()
endforeach()
if(faults)
  list(JOIN faults ", " missing)
  message(FATAL_ERROR "${PROGRAM} lacks ${missing}")
endif()
