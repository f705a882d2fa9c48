// Which sanitizer this build runs under, for the few places that must tell it something or
// behave differently under it: KPLAT_ASAN and KPLAT_TSAN are 1 or 0, with GCC or Clang.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KPLAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KPLAT_ASAN 1
#endif
#endif
#ifndef KPLAT_ASAN
#define KPLAT_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define KPLAT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KPLAT_TSAN 1
#endif
#endif
#ifndef KPLAT_TSAN
#define KPLAT_TSAN 0
#endif
