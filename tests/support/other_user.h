// Runs a piece of a test as another (unprivileged) user, to show what a plain user meets
// where root would pass every permission check.
#pragma once

#include <sys/types.h>

#include <functional>

namespace tarvolin::testing {

constexpr uid_t kNobodyId = 65534;

// Whether RunAsUser can work here (the test runs as root).
bool CanRunAsOtherUser();

// Runs body in a forked child whose user and group ids are uid (supplementary groups
// dropped) and returns the child's exit code: body's result, 126 when the ids could not be
// changed, or -1 when the child could not be started or did not end normally. The child
// must only return a code: it cannot report test failures itself.
int RunAsUser(uid_t uid, const std::function<int()>& body);

}  // namespace tarvolin::testing
