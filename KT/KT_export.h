// Marks the framework's exported interface.
#pragma once

#if defined(_WIN32)
#if defined(KT_SHARED_BUILD)
#define KT_API __declspec(dllexport)
#elif defined(KT_SHARED_USE)
#define KT_API __declspec(dllimport)
#else
#define KT_API
#endif
#else
// Keeps these symbols exported even when the build hides others by default with
// -fvisibility=hidden.
#define KT_API __attribute__((visibility("default")))
#endif
