// The few thread primitives the read-ahead and write-behind (async.cpp) are built on, each a thin
// cover over the system's own: posix/threads_posix.h (pthreads) and win32/threads_win32.h
// (slim reader/writer locks, condition variables, CreateThread). Mutex and Condition start
// ready to use, also as static objects; a thread started here takes no signals.
//   Lock, Unlock          a Mutex
//   Wait                  releases the Mutex held, sleeps until woken, takes it again
//   WakeOne, WakeAll      one or every thread waiting on a Condition
//   GiveWay               lets another thread that is ready run first (a turn of a watch)
//   Microseconds          a steady clock (only differences between its readings mean anything)
//   Start                 runs body(context) on a thread of its own; false when none can be had
//   Join                  waits until a started thread's body has returned
#pragma once

#if defined(_WIN32)
#include "win32/threads_win32.h"
#else
#include "posix/threads_posix.h"
#endif

namespace threads
{
bool Start(Thread& thread, void (*body)(void* context), void* context);
void Join(Thread& thread);
} // namespace threads
