#pragma once

namespace Kestrion::Threading
{
/// Makes the process's OpenMP threads sleep rather than spin while they wait for work. Spinning
/// threads take cores from other processes and from this process's own serial work, so that on a
/// shared machine more threads can be slower than one. The OpenMP runtime reads its wait policy
/// once, when it loads; a process started without one (no OMP_WAIT_POLICY) is therefore started
/// again, with the same arguments, under a passive policy. Returns when a policy is set, by the
/// user or by that restart, or when the restart is not possible. Call it first thing in `main`.
void preferPassiveWaiting(char** argv);
}
