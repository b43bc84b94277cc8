// A library with a thread-local block that, loaded with dlopen, lives in
// dynamic TLS: glibc allocates it with malloc on each thread's first use.

extern "C" __attribute__((visibility("default"))) char* ovTlsBlock() {
    static thread_local __attribute__((tls_model("global-dynamic"))) char block[40];
    block[0] = 1;
    return block;
}
