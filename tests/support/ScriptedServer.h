#pragma once
// A loopback HTTP server that plays a fixed script on each connection, for the
// faults that real servers seldom make: cut replies, resets, stalls, garbage.
// It runs in a thread of the test process, so a child process can use it too.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarn::test {

struct Step {
    enum class Kind { Send, SendPattern, Pause, Close, Reset, Stall, Repeat };
    Kind kind = Kind::Close;
    std::string bytes;       // Send
    std::uint64_t count = 0; // SendPattern: bytes of PatternBytes, from offset 0
    size_t piece = 0;        // Send, SendPattern: bytes per send call; 0 = as few calls as possible
    int pauseMs = 0;         // Pause; for Send, the pause between pieces

    // Sends bytes, in pieces of piece bytes with pauseMs between them when piece > 0.
    static Step Send(std::string bytes, size_t piece = 0, int pauseMs = 0);
    // Sends count bytes of PatternBytes without holding them in memory.
    static Step SendPattern(std::uint64_t count, size_t piece = 0, int pauseMs = 0);
    static Step Pause(int ms);
    static Step Close(); // orderly: FIN after what was sent
    static Step Reset(); // RST: SO_LINGER 0, then close
    static Step Stall(); // says nothing until the peer closes or the server stops
    // Sends bytes over and over, without end, until the peer goes or the server stops.
    static Step Repeat(std::string bytes);
};

struct Script {
    // Reads the request head before the steps run. When false the steps run
    // at once; a Close step then meets the unread request and resets.
    bool readRequest = true;
    std::vector<Step> steps; // the connection is closed in order after the last one
};

// "HTTP/1.0 200 OK\r\nContent-Length: N\r\n\r\n" + body.
std::string Reply200(std::string_view body);

// count bytes of a fixed pattern starting at offset: large bodies that can be
// checked without storing them.
std::string PatternBytes(std::uint64_t offset, size_t count);

class ScriptedServer {
public:
    // Connection i plays scripts[i]; once they run out, the last one repeats.
    // address: the IPv4 loopback address to listen on.
    explicit ScriptedServer(std::vector<Script> scripts, const std::string& address = Host());
    explicit ScriptedServer(Script script);
    ~ScriptedServer(); // stops stalls and pauses, closes everything, joins
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    static const char* Host() { return "127.0.0.1"; }
    std::string Url(std::string_view path = "/") const; // "http://address:port/path"

    // The request heads read so far, bytes exactly as received, in connection order.
    std::vector<std::string> Requests() const;
    size_t Connections() const;

private:
    void Serve();
    void Play(int fd, const Script& script);
    bool ReadHead(int fd, std::string& head);
    bool SendBytes(int fd, const char* data, size_t length);
    bool Wait(int fd, short events, int ms); // false when stopping or on timeout
    bool Sleep(int ms);                      // false when stopping
    void StallUntilPeerCloses(int fd);

    std::vector<Script> m_scripts;
    int m_listen = -1;
    int m_stopRead = -1;
    int m_stopWrite = -1;
    std::uint16_t m_port = 0;
    std::string m_address;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    size_t m_connections = 0;
    std::thread m_thread;
};

} // namespace zarn::test
