// Default options of the sanitizer runtimes, read before the environment's (which still win).
// Suppressions live next to this file; each entry there says why it is safe to ignore.

#define KOV_SANITIZER_EXPORT extern "C" __attribute__ ((visibility ("default"), used))

// The runtimes look these up by name; declared first, as any function with a prototype is.
KOV_SANITIZER_EXPORT const char* __asan_default_options();
KOV_SANITIZER_EXPORT const char* __lsan_default_options();
KOV_SANITIZER_EXPORT const char* __ubsan_default_options();
KOV_SANITIZER_EXPORT const char* __tsan_default_options();

KOV_SANITIZER_EXPORT const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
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
