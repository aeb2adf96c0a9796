// Preloaded into a program, ends it before main with exit status 42: a test sees whether the loader ran it.

#include <unistd.h>

__attribute__((constructor)) static void exitOnLoad() { ::_exit(42); }
