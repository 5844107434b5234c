// SPDX-License-Identifier: MIT
// Pieces of a test that run in a child process (POSIX only): what would end
// the test process (a signal) or change it for good (a lower privilege).
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

// The user and group "nobody", for tests of permissions that root would pass.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// In a child: becomes "nobody" when running as root. False when that fails.
inline bool drop_privileges() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedGroup) == 0 &&
           ::setuid(kUnprivilegedUser) == 0;
}

// Runs `body` in a forked child, which ends with the int that `body` returns,
// and gives the child's wait status (-1 when it could not be started). The
// body must not use the test framework.
template <class Body>
int wait_status_of_child(Body body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

}  // namespace fixtures
