#pragma once

// Work handed from one thread to another through GLib (an idle source, a main-context call) is
// ordered by GLib's own lock, which ThreadSanitizer cannot see, since GLib is not built for it: it
// would report every field of the handed-over work as a race. handed_over() before the hand-over
// and taken_over() where the work arrives tell it of the order; outside a ThreadSanitizer build
// they compile to nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_acquire(void* address);
#endif

namespace velm {

inline void handed_over([[maybe_unused]] const void* work) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(work));
#endif
}

inline void taken_over([[maybe_unused]] const void* work) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(work));
#endif
}

} // namespace velm
