// Threads of threads.h over CreateThread. Windows has no signals to keep from the thread; its
// console control events are handled on a thread of the system's own.
#include "../threads.h"

namespace threads
{
namespace
{
DWORD WINAPI Run(LPVOID thread)
{
    Thread& started = *static_cast<Thread*>(thread);
    started.body(started.context);
    return 0;
}
} // namespace

bool Start(Thread& thread, void (*body)(void*), void* context)
{
    thread.body = body;
    thread.context = context;
    // A small stack: the thread only reads and writes the program's blocks.
    thread.thread = CreateThread(nullptr, 64 * 1024, Run, &thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return thread.thread != nullptr;
}

void Join(Thread& thread)
{
    WaitForSingleObject(thread.thread, INFINITE);
    CloseHandle(thread.thread);
}
} // namespace threads
