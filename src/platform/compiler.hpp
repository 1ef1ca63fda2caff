#pragma once

// NORVALIB_STDCALL and NORVALIB_CDECL are the calling conventions of 32-bit Windows libraries.
// NORVALIB_PRINTF has the compiler check a printf format against the arguments.
#ifdef _WIN32
#define NORVALIB_STDCALL __stdcall
#define NORVALIB_CDECL __cdecl
#define NORVALIB_PRINTF(text, first) __attribute__((format(gnu_printf, text, first)))
#else
#define NORVALIB_STDCALL
#define NORVALIB_CDECL
#define NORVALIB_PRINTF(text, first) __attribute__((format(printf, text, first)))
#endif
