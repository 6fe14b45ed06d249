/* A library whose loading into a process is seen from outside: its constructor appends the
 * process id to the file named like the library with ".mark" added. Tests copy it into a
 * directory of their own, so that every copy has its own mark. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void probeMark(void) {
    Dl_info info;
    if (dladdr((void*)&probeMark, &info) == 0 || info.dli_fname == NULL)
        return;
    char path[4096];
    if (snprintf(path, sizeof path, "%s.mark", info.dli_fname) >= (int)sizeof path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[32];
    const int length = snprintf(line, sizeof line, "%ld\n", (long)getpid());
    if (write(fd, line, (size_t)length) != length) {
        /* nothing to report from inside somebody else's process */
    }
    close(fd);
}
