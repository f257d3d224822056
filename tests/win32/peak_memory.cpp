// Runs a Windows program with the rest of this command line, with the same standard handles, and
// prints its exit status and peak private bytes (PeakPagefileUsage) to standard error:
//   peak_memory.exe PROGRAM ARG...   ->   "status N peak-private-kb K"
// The size-limit script measures the Windows program under Wine with it, where the resident size
// of the Wine process would mostly show Wine itself.
#include "start_child.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>

int wmain()
{
    // The child's command line is this one's after the first word.
    const wchar_t* line = AfterFirstWord(GetCommandLineW());
    static wchar_t command[32768];
    std::wcsncpy(command, line, 32767);
    PROCESS_INFORMATION process;
    if (!StartWithStandardHandles(command, process))
    {
        std::fprintf(stderr, "cannot start the program\n");
        return 127;
    }
    // Sampled while the program runs as well: Wine keeps no counters for a process that has
    // ended.
    SIZE_T peak = 0;
    for (;;)
    {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters))
        {
            if (counters.PeakPagefileUsage > peak)
                peak = counters.PeakPagefileUsage;
            if (counters.PagefileUsage > peak)
                peak = counters.PagefileUsage;
        }
        if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0)
            break;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::fprintf(stderr, "status %lu peak-private-kb %lu\n", static_cast<unsigned long>(status),
                 static_cast<unsigned long>(peak / 1024));
    return static_cast<int>(status);
}
