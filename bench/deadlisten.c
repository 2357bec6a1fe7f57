/* A dead address for the benchmark: listens on ADDRESS:PORT with its accept
 * queue full, so that Linux drops every further SYN there, as a route that
 * swallows packets does. Creates READYFILE once the queue is full, then waits
 * to be killed.
 * Usage: deadlisten ADDRESS PORT READYFILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

/* A listener's tcp_info holds the length of its accept queue and the limit. */
static int queue_full(int fd) {
    struct tcp_info info;
    socklen_t size = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked > info.tcpi_sacked;
}

int main(int argc, char **argv) {
    if (argc != 4) { fprintf(stderr, "usage: deadlisten ADDRESS PORT READYFILE\n"); return 2; }
    struct addrinfo hints = {.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV, .ai_socktype = SOCK_STREAM}, *ai;
    if (getaddrinfo(argv[1], argv[2], &hints, &ai) != 0) { fprintf(stderr, "bad address\n"); return 2; }
    int fd = socket(ai->ai_family, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 0) != 0) { perror("listen"); return 1; }
    /* With a backlog of 0 one waiting connection fills the queue. */
    int filler = socket(ai->ai_family, SOCK_STREAM, 0);
    if (filler < 0 || connect(filler, ai->ai_addr, ai->ai_addrlen) != 0) { perror("connect"); return 1; }
    for (int waited = 0; !queue_full(fd); waited += 10) {
        if (waited >= 2000) { fprintf(stderr, "the accept queue does not fill\n"); return 1; }
        usleep(10000);
    }
    int ready = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ready < 0) { perror(argv[3]); return 1; }
    close(ready);
    for (;;) pause();
}
