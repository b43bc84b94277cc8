// The sanitizer runtime's defaults, linked into every executable of an
// AddressSanitizer build so that the leak check behaves the same under ctest,
// a script or a hand-run binary. ASAN_OPTIONS and LSAN_OPTIONS still override.

extern "C" const char* __asan_default_options() {
    // intercept_tls_get_addr=0: GCC 12's runtime (like LLVM's before 17) takes
    // a dynamic TLS block that starts 16 bytes into a page for a glibc 2.19
    // one and reads the 16 bytes before it as that block's start and size.
    // Since glibc 2.25 those bytes are a malloc chunk's header, so the exit
    // leak check scans a made-up range and its tracer dies ("Tracer caught
    // signal 11"). Mesa's llvmpipe loads libLLVM-15 with dlopen, and LLVM's
    // thread_local time-trace profiler gets such a block on every thread that
    // compiles a shader; where malloc puts it decides whether the check
    // survives. Without the interceptor, dynamic TLS blocks are scanned as the
    // heap chunks they are, reachable through the thread's DTV.
    // tests/sanitizer/LeakCheck.cpp reproduces the layout on purpose.
    return "detect_leaks=1:intercept_tls_get_addr=0";
}

// Caches these libraries keep for the life of the process and never free;
// they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpangoft2\n"
           "leak:libpango-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           // GDK's copy of a window's input shape, freed with the GdkWindow,
           // which GTK still holds at exit for windows it keeps for reuse.
           // Its stack ends in cairo (no frame pointers), so the GLib line
           // above does not reach it.
           "leak:cairo_region_copy\n";
}
