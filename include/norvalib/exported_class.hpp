// The library's C++ classes have no binary interface that holds across compilers: a program that
// uses them must be built with the compiler that built the library.
#pragma once

#if !defined(_WIN32)
#define NORVALIB_CLASS __attribute__((visibility("default")))
#elif defined(NORVALIB_EXPORTING_CLASSES)
#define NORVALIB_CLASS __declspec(dllexport)
#else
#define NORVALIB_CLASS
#endif
