/*
 * Identifies the calling thread by its Windows thread id or pthread handle, cast to an integer.
 */
#include "KT/KT_thread.h"

#if defined(_WIN32)
#include <windows.h>

KT_ThreadId KT_thread_self() { return static_cast<KT_ThreadId>(GetCurrentThreadId()); }
#else
#include <pthread.h>

KT_ThreadId KT_thread_self() { return static_cast<KT_ThreadId>(pthread_self()); }
#endif
