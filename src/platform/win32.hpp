#pragma once
// <windows.h> as every Windows file of the platform layer includes it: without
// the min/max macros that break the standard library, and without the GDI
// part, whose ERROR macro would clash with LogType::ERROR.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
