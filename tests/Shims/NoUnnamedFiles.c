// Preloaded into a child process (LD_PRELOAD) to stand for a file system without unnamed
// files: every open with O_TMPFILE fails with EOPNOTSUPP, as on such file systems, so the
// code under test takes its named fallback. Each refusal appends a line to the file named by
// ORVANE_SHIM_LOG, so a test can see that the fallback was really taken.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

static int refuseUnnamed(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
    const char* log = getenv("ORVANE_SHIM_LOG");
    if (log != NULL) {
        OpenFn realOpen = (OpenFn)dlsym(RTLD_NEXT, "open");
        int fd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            static const char line[] = "O_TMPFILE refused\n";
            ssize_t ignored = write(fd, line, sizeof line - 1);
            (void)ignored;
            close(fd);
        }
    }
    errno = EOPNOTSUPP;
    return 1;
}

static mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_SHIM(name)                                               \
    int name(const char* path, int flags, ...) {                      \
        va_list args;                                                 \
        va_start(args, flags);                                        \
        mode_t mode = modeOf(flags, args);                            \
        va_end(args);                                                 \
        if (refuseUnnamed(flags)) return -1;                          \
        static OpenFn real;                                           \
        if (real == NULL) real = (OpenFn)dlsym(RTLD_NEXT, #name);     \
        return real(path, flags, mode);                               \
    }

#define OPENAT_SHIM(name)                                             \
    int name(int dir, const char* path, int flags, ...) {             \
        va_list args;                                                 \
        va_start(args, flags);                                        \
        mode_t mode = modeOf(flags, args);                            \
        va_end(args);                                                 \
        if (refuseUnnamed(flags)) return -1;                          \
        static OpenAtFn real;                                         \
        if (real == NULL) real = (OpenAtFn)dlsym(RTLD_NEXT, #name);   \
        return real(dir, path, flags, mode);                          \
    }

OPEN_SHIM(open)
OPEN_SHIM(open64)
OPENAT_SHIM(openat)
OPENAT_SHIM(openat64)
