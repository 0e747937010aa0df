// Marks the library's entry points and the public value types that a host links against.
#pragma once

#if defined(_WIN32)
#if defined(VORLANE_BUILDING_LIBRARY)
#define VORLANE_API __declspec(dllexport)
#else
#define VORLANE_API __declspec(dllimport)
#endif
#else
#define VORLANE_API __attribute__((visibility("default")))
#endif
