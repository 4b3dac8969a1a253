#pragma once

/// @file
/// The mark on what the library exports. The library is built with hidden visibility, so a
/// shared libkelto exports only the declarations carrying KELTO_API; in a static library the mark
/// changes nothing.

#if defined(__GNUC__) || defined(__clang__)
/// Exports a class or a function from the shared library.
#define KELTO_API __attribute__((visibility("default")))
#else
#define KELTO_API
#endif
