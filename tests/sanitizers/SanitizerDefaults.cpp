// Default options of the sanitizer runtimes, read before the environment's (which still win).
// Suppressions live next to this file; each entry there says why it is safe to ignore.

#define KOV_SANITIZER_EXPORT extern "C" __attribute__ ((visibility ("default"), used))

// The runtimes look these up by name; declared first, as any function with a prototype is.
KOV_SANITIZER_EXPORT const char* __asan_default_options();
KOV_SANITIZER_EXPORT const char* __lsan_default_options();
KOV_SANITIZER_EXPORT const char* __ubsan_default_options();
KOV_SANITIZER_EXPORT const char* __tsan_default_options();

// intercept_tls_get_addr=0: clang 14's runtime takes a dynamic thread-local block whose address
// happens to fall at one offset in its page for one with glibc 2.19's header, reads a bogus range
// from before it, and LeakSanitizer then crashes scanning it at exit ("Tracer caught signal 11").
// Whether it happens depends on where memory lands: the LV2 host tests hit it in a clone at one
// path and not at another. Without it, dynamic TLS is not scanned for pointers, which could only
// ever add a leak report, never hide one.
KOV_SANITIZER_EXPORT const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:"
           "intercept_tls_get_addr=0";
}

KOV_SANITIZER_EXPORT const char* __lsan_default_options()
{
    return "suppressions=" KOV_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

KOV_SANITIZER_EXPORT const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

KOV_SANITIZER_EXPORT const char* __tsan_default_options()
{
    return "suppressions=" KOV_SANITIZER_DIR "/tsan.supp:print_suppressions=0:second_deadlock_stack=1";
}
