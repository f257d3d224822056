// Threads of threads.h over pthreads.
#include "../threads.h"

#include <csignal>

namespace threads
{
namespace
{
void* Run(void* thread)
{
    Thread& started = *static_cast<Thread*>(thread);
    started.body(started.context);
    return nullptr;
}
} // namespace

bool Start(Thread& thread, void (*body)(void*), void* context)
{
    thread.body = body;
    thread.context = context;
    // The thread takes no signals: they stay the program's thread's, as without it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = pthread_create(&thread.thread, nullptr, Run, &thread) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void Join(Thread& thread) { pthread_join(thread.thread, nullptr); }
} // namespace threads
