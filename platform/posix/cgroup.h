// The CPU quota of the control groups the process is in (cgroup v1 and v2), read from their files
// under a root folder: /sys/fs/cgroup for the program, a made-up folder for the unit rows.
#pragma once

namespace os
{
// How many processors the CPU quotas allow for the groups that membership (a file in the form of
// /proc/self/cgroup) names under root: the least that the group or any group above it allows,
// rounded up (policy::CpuMaxProcessors, policy::CfsQuotaProcessors); 0 where none has a quota or
// none of the files can be read.
unsigned CgroupProcessors(const char* root, const char* membership);
} // namespace os
