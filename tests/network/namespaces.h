// SPDX-License-Identifier: MIT
// Whether this machine lets a test process take namespaces of its own: a container or a chroot may
// refuse them even to root, and a test that needs them then skips with the reason.
#pragma once

#include <string>

namespace kel::testing {

// Empty when a child process can unshare these namespaces (CLONE_NEW* flags) and, with
// privateMounts, make its mounts private; else what failed and why, in words.
std::string NamespacesUnavailable(int flags, bool privateMounts);

}  // namespace kel::testing
