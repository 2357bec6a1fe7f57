/* A proxy that cuts: for each of COUNT connections it reads the request head,
 * answers with the bytes of HEADFILE (a real server's reply head) and the
 * first CUT bytes of BODYFILE, then closes, as a network that drops a body
 * at that point does. The resume rows make every client's partial with it.
 * Usage: cutproxy PORT HEADFILE BODYFILE CUT COUNT READYFILE */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

/* Reads until the empty line that ends the request head. */
static int read_head(int fd) {
    char buf[8192];
    size_t used = 0;
    while (used < sizeof buf) {
        ssize_t n = read(fd, buf + used, sizeof buf - used);
        if (n <= 0) return -1;
        used += (size_t)n;
        if (memmem(buf, used, "\r\n\r\n", 4) || memmem(buf, used, "\n\n", 2)) return 0;
    }
    return -1;
}

static int send_file(int out, const char *path, off_t count) {
    int in = open(path, O_RDONLY);
    if (in < 0) return -1;
    off_t at = 0;
    while (at < count) {
        ssize_t n = sendfile(out, in, &at, (size_t)(count - at));
        if (n <= 0) break;
    }
    close(in);
    return at == count ? 0 : -1;
}

int main(int argc, char **argv) {
    if (argc != 7) { fprintf(stderr, "usage: cutproxy PORT HEADFILE BODYFILE CUT COUNT READYFILE\n"); return 2; }
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1, fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 8) != 0) { perror("listen"); return 1; }
    close(open(argv[6], O_WRONLY | O_CREAT, 0644));
    FILE *head = fopen(argv[2], "rb");
    if (!head) { perror(argv[2]); return 1; }
    fseek(head, 0, SEEK_END);
    off_t head_size = ftell(head);
    fclose(head);
    for (int i = 0; i < atoi(argv[5]); i++) {
        int c = accept(fd, NULL, NULL);
        if (c < 0) { perror("accept"); return 1; }
        if (read_head(c) == 0 && send_file(c, argv[2], head_size) == 0)
            send_file(c, argv[3], (off_t)atoll(argv[4]));
        close(c);
    }
    return 0;
}
