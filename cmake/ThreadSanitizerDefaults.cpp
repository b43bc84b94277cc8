// The ThreadSanitizer runtime's defaults, linked into every executable of a
// thread-sanitized build. TSAN_OPTIONS still overrides.

extern "C" const char* __tsan_default_options() {
    // A report fails the test that caused it.
    return "halt_on_error=1:second_deadlock_stack=1";
}

// Libraries we do not build and so cannot instrument. TSan sees their memory
// traffic only through the C library calls it intercepts (memset, strcmp,
// malloc, pthread_mutex_destroy), while the locks that order that traffic
// are futexes and atomics of their own, which it cannot see: every report
// with such a call on one side is noise. "called_from_lib" ignores only the
// calls these libraries make; our code's accesses, including those from
// callbacks the libraries run, are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return
        // Mesa: llvmpipe's worker threads and the shader cache.
        "called_from_lib:swrast_dri.so\n"
        "called_from_lib:libLLVM-15.so.1\n"
        "called_from_lib:libEGL_mesa.so.0\n"
        "called_from_lib:libglapi.so.0\n"
        // fontconfig's cache and Pango's fontconfig layer, filled from
        // Pango's font-loading thread.
        "called_from_lib:libfontconfig.so.1\n"
        "called_from_lib:libpangoft2-1.0.so.0\n"
        // GLib's GMutex, GCond and slices are futexes and atomics: the
        // worker threads of GIO (file chooser, D-Bus) and GObject's type
        // registry look unordered to TSan.
        "called_from_lib:libglib-2.0.so.0\n"
        "called_from_lib:libgio-2.0.so.0\n"
        "called_from_lib:libgobject-2.0.so.0\n"
        // With those calls ignored, TSan sees only half of some lock pairs:
        // xcb's connection lock taken inside Mesa's EGL and released in xcb;
        // GLib's recursive and static mutexes taken inside GLib and released
        // by GDK, GTK, Pango or GdkPixbuf. Misuse and lock-order reports about
        // these libraries' own locks are that half view.
        "mutex:libxcb.so.1\n"
        "deadlock:libxcb.so.1\n"
        "mutex:libgdk_pixbuf-2.0.so.0\n"
        "mutex:libgdk-3.so.0\n"
        "mutex:libgtk-3.so.0\n"
        "mutex:libpango-1.0.so.0\n"
        // llvmpipe's JIT registers the unwind tables of each compiled shader
        // with libgcc from inside LLVM, under libgcc's own lock.
        "mutex:libgcc_s.so.1\n"
        "deadlock:libgcc_s.so.1\n";
}
