// The ThreadSanitizer runtime's defaults, linked into every executable of a
// thread-sanitized build. TSAN_OPTIONS still overrides.

extern "C" const char* __tsan_default_options() {
    // A report fails the test that caused it; a second run of the same race
    // adds nothing.
    return "halt_on_error=1:second_deadlock_stack=1:history_size=4";
}

// Only reports whose every frame of interest lies inside a library we do not
// build: those libraries are not instrumented, so TSan sees their memory
// traffic only through the interceptors and misses the synchronisation they
// do with atomics and futexes of their own.
extern "C" const char* __tsan_default_suppressions() {
    return "";
}
