// Export macros: the library is built with hidden visibility; only what is
// marked here is part of the shared object's interface.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define INET_API __attribute__((visibility("default")))
#else
#define INET_API
#endif

#ifdef __cplusplus
#define INET_C_API extern "C" INET_API
#else
#define INET_C_API INET_API
#endif
