/* The least a client can do for one job: one HTTP/1.0 GET, one large receive
 * buffer, the body written as it arrives, fdatasync. The benchmark's yardstick.
 * Usage: floor HOST PORT PATH OUTFILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define BUF_SIZE (1 << 20)
static char buf[BUF_SIZE];

static int fail(const char *what) { perror(what); return 1; }

static int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 5) { fprintf(stderr, "usage: floor HOST PORT PATH OUTFILE\n"); return 2; }
    struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM}, *ai;
    if (getaddrinfo(argv[1], argv[2], &hints, &ai) != 0) return fail("getaddrinfo");
    int s = socket(ai->ai_family, SOCK_STREAM, 0);
    if (s < 0) return fail("socket");
    struct timeval tv = {.tv_sec = 30};  /* a stalled server must not hang a run */
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(s, ai->ai_addr, ai->ai_addrlen) < 0) return fail("connect");
    freeaddrinfo(ai);

    int n = snprintf(buf, BUF_SIZE, "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n", argv[3], argv[1]);
    if (n < 0 || n >= BUF_SIZE || write_all(s, buf, (size_t)n) < 0) return fail("send");

    /* Read until the end of the head; it must fit in the buffer. */
    size_t have = 0;
    char *body = NULL;
    while (!body) {
        if (have == BUF_SIZE) { fprintf(stderr, "head too large\n"); return 1; }
        ssize_t r = read(s, buf + have, BUF_SIZE - have);
        if (r <= 0) return fail("receive head");
        have += (size_t)r;
        body = memmem(buf, have, "\r\n\r\n", 4);
    }
    body += 4;
    if (have < 12 || memcmp(buf, "HTTP/1.", 7) != 0 || memcmp(buf + 8, " 200", 4) != 0) {
        fprintf(stderr, "not a 200 reply\n");
        return 1;
    }

    int fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("open output");
    if (write_all(fd, body, have - (size_t)(body - buf)) < 0) return fail("write");
    for (;;) {
        ssize_t r = read(s, buf, BUF_SIZE);
        if (r < 0) return fail("receive body");
        if (r == 0) break;
        if (write_all(fd, buf, (size_t)r) < 0) return fail("write");
    }
    if (fdatasync(fd) < 0 || close(fd) < 0) return fail("sync output");
    close(s);
    return 0;
}
