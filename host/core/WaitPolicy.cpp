#include "host/core/WaitPolicy.h"

#include <cstdlib>

#include <unistd.h>

namespace Kestrion::Threading
{
void preferPassiveWaiting(char** argv)
{
	if (std::getenv("OMP_WAIT_POLICY") || setenv("OMP_WAIT_POLICY", "passive", 1) != 0)
		return;
	execv("/proc/self/exe", argv);
	// Still here: the restart failed, and the runtime keeps the policy it started with.
}
}
