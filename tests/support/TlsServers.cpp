/*
 * Provides two TLS endpoints for tests. NginxTlsServer writes an nginx configuration with one
 * plain listener and one TLS listener per test certificate, each on its own port kept in
 * m_tlsPorts, and logs the server name every client sent. TlsRelay accepts TLS connections with
 * GnuTLS on a loopback port, one at a time on its own thread, records each client's SNI, and
 * forwards decrypted bytes to a plain backend port and back; when the backend closes, it ends the
 * TLS stream the way m_end selects. A byte on a self-pipe, written by the destructor, stops the
 * accept loop and any relay in progress.
 */
#include "support/TlsServers.h"

#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zarn::test {

namespace {

namespace fs = std::filesystem;

// Bounds gnutls_handshake, so a client that stops mid-handshake ends with a fatal code instead of
// holding the single relay thread.
constexpr int kHandshakeTimeoutMs = 5000;

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // port is in host order; 0 asks the kernel for a free port at bind time.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void ResetAndClose(int fd)
{
    // Linger on with a timeout of 0 makes close send RST instead of FIN, so the client sees a
    // reset.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

bool SendAllPlain(int fd, const char* data, size_t length)
{
    // Any error or zero return, EINTR included, ends with false.
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAllTls(gnutls_session_t session, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = gnutls_record_send(session, data, length);
        // GNUTLS_E_AGAIN and GNUTLS_E_INTERRUPTED retry; other negative codes or zero fail.
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sends the first half of what GnuTLS hands over and claims all of it.
ssize_t SendHalf(gnutls_transport_ptr_t fd, const void* data, size_t size)
{
    // The transport pointer holds the socket number stored by gnutls_transport_set_int; returning
    // size lets GnuTLS count the record as sent, so for a 60-byte record only 30 bytes reach the
    // peer.
    SendAllPlain(static_cast<int>(reinterpret_cast<intptr_t>(fd)), static_cast<const char*>(data), size / 2);
    return static_cast<ssize_t>(size);
}

} // namespace

// Listeners come from the Names and ChainNames lists, plus tls12 and tls11, which both serve good
// but with a single protocol version each.
NginxTlsServer::NginxTlsServer(const TestCertificates& certificates)
    : RealServer({"nginx", "/usr/sbin/nginx", "nginx-light"}, "zarn-nginx-tls")
{
    const fs::path dir = Folder();
    // The lambda gets the main port, writes nginx.conf and returns the command line; the main port
    // gets a plain listener with logging off.
    Start([this, dir, &certificates](std::uint16_t port) {
        const std::string d = dir.string();
        struct Listener {
            std::string name;
            std::string certificate;
            std::string protocols;
        };
        std::vector<Listener> listeners;
        for (const auto* names : {&TestCertificates::Names(), &TestCertificates::ChainNames()})
            for (const std::string& name : *names)
                listeners.push_back({name, name, "TLSv1.2 TLSv1.3"});
        listeners.push_back({"tls12", "good", "TLSv1.2"});
        listeners.push_back({"tls11", "good", "TLSv1.1"});

        // Cleared so the map holds only the ports written into this configuration.
        m_tlsPorts.clear();
        std::ostringstream conf;
        // The sni format records the listening port, the server name the client sent and the
        // request line, so a test can tell which listener got a request and under what name.
        conf << NginxConfigHead(dir) << "  log_format sni '$server_port $ssl_server_name \"$request\"';\n"
             << "  root " << d << "/docroot;\n"
             << "  server { listen 127.0.0.1:" << port << "; access_log off; }\n";
        for (const Listener& listener : listeners) {
            // Each TLS listener gets its own port, keyed by listener name; tls12 and tls11 share
            // the good certificate yet differ in port.
            const std::uint16_t tlsPort = PickFreePort();
            m_tlsPorts[listener.name] = tlsPort;
            conf << "  server {\n"
                 << "    listen 127.0.0.1:" << tlsPort << " ssl;\n"
                 << "    server_name localhost;\n"
                 << "    access_log " << d << "/sni.log sni;\n"
                 << "    ssl_certificate " << certificates.Certificate(listener.certificate).string() << ";\n"
                 << "    ssl_certificate_key " << certificates.Key(listener.certificate).string() << ";\n"
                 << "    ssl_protocols " << listener.protocols << ";\n"
                 << "  }\n";
        }
        conf << "}\n";
        std::ofstream(dir / "nginx.conf") << conf.str();
        return std::vector<std::string>{
            "/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"};
    });
}

// One line per request on a TLS listener, in the sni format above.
std::vector<std::string> NginxTlsServer::SniLog() const
{
    return ReadLines(Folder() / "sni.log");
}

TlsRelay::TlsRelay(const std::string& certificate, const std::string& key, std::uint16_t backendPort, TlsEnd end)
    : m_certificate(certificate)
    , m_key(key)
    , m_backendPort(backendPort)
    , m_end(end)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    int pipeFds[2];
    // The pipe is made last, so on any failure only the socket can be open, and it is closed
    // before the throw.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(m_listen, 16) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (m_listen >= 0)
            ::close(m_listen);
        throw std::runtime_error("cannot listen on loopback for the TLS relay");
    }
    // getsockname has filled in the port the kernel chose.
    m_port = ntohs(address.sin_port);
    m_stopRead = pipeFds[0];
    m_stopWrite = pipeFds[1];
    m_thread = std::thread([this] { Serve(); });
}

TlsRelay::~TlsRelay()
{
    const char stop = 1;
    // A failed write is tolerated; the loop below is still joined.
    if (::write(m_stopWrite, &stop, 1) != 1) {
        // The thread still ends when the listening socket closes below.
    }
    m_thread.join();
    ::close(m_listen);
    ::close(m_stopRead);
    ::close(m_stopWrite);
}

std::vector<std::string> TlsRelay::ServerNames() const
{
    std::lock_guard lock(m_mutex);
    return m_serverNames;
}

size_t TlsRelay::CloseNotifies() const
{
    std::lock_guard lock(m_mutex);
    return m_closeNotifies;
}

void TlsRelay::Serve()
{
    while (true) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
        // Ends on a poll error or the stop byte; the stop check runs after every poll, so a
        // pending stop wins even when a client is also waiting.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        // The client socket stays blocking, so GnuTLS and SendAllPlain block on it rather than
        // seeing EAGAIN.
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            Relay(client);
    }
}

void TlsRelay::Relay(int client)
{
    // Credentials are loaded per connection from the files; if that fails, only this client is
    // closed and no server name is recorded.
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    if (gnutls_certificate_set_x509_key_file(
            credentials, m_certificate.c_str(), m_key.c_str(), GNUTLS_X509_FMT_PEM)
        < 0) {
        gnutls_certificate_free_credentials(credentials);
        ::close(client);
        return;
    }
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    gnutls_transport_set_int(session, client);
    gnutls_handshake_set_timeout(session, kHandshakeTimeoutMs);

    int r = 0;
    // Non-fatal codes retry; any fatal code, the timeout included, leaves r negative and no
    // backend is opened.
    do {
        r = gnutls_handshake(session);
    } while (r < 0 && gnutls_error_is_fatal(r) == 0);

    int backend = -1;
    // Known once the ClientHello is in, even when the client then refuses the certificate.
    char name[256] = {};
    // One byte is held back for a terminating zero; on success size becomes the name's length.
    size_t size = sizeof name - 1;
    unsigned type = 0;
    std::string sni;
    // A client without SNI records an empty string, so m_serverNames gains one entry per handshake
    // attempt.
    if (gnutls_server_name_get(session, name, &size, &type, 0) == 0)
        sni.assign(name, size);
    {
        std::lock_guard lock(m_mutex);
        m_serverNames.push_back(sni);
    }
    // A backend that refuses leaves backend at -1, so the relay loop is skipped and the client is
    // just closed.
    if (r == 0) {
        backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = LoopbackAddress(m_backendPort);
        if (backend >= 0 && ::connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(backend);
            backend = -1;
        }
    }

    bool reset = false;
    bool tidy = false; // the backend closed: end TLS as configured
    bool clientOpen = true;
    char buffer[16384];
    while (backend >= 0) {
        // Data GnuTLS has already decrypted does not show on the socket, so while records are
        // pending poll is skipped and gnutls_record_recv is called directly.
        if (clientOpen && gnutls_record_check_pending(session) == 0) {
            pollfd fds[3] = {{client, POLLIN, 0}, {backend, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN))
                break;
            // Backend data is handled first; when both sides are ready the client is read on a
            // later pass.
            if (fds[1].revents != 0) {
                const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
                if (n < 0) {
                    reset = true;
                    break;
                }
                if (n == 0) {
                    tidy = true;
                    break;
                }
                if (!SendAllTls(session, buffer, static_cast<size_t>(n)))
                    break;
                continue;
            }
            // Nothing from the client: poll again.
            if (fds[0].revents == 0)
                continue;
        } else if (!clientOpen) {
            // After the client is done, only the backend and the stop pipe are watched, and the
            // backend's answer keeps flowing to the client until it closes.
            pollfd fds[2] = {{backend, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                break;
            const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // A recv error maps to a reset toward the client, end of stream to the configured
                // TLS ending.
                reset = n < 0;
                tidy = n == 0;
                break;
            }
            if (!SendAllTls(session, buffer, static_cast<size_t>(n)))
                break;
            continue;
        }
        // A non-fatal code such as GNUTLS_E_AGAIN falls through all branches and the loop tries
        // again.
        const ssize_t n = gnutls_record_recv(session, buffer, sizeof buffer);
        if (n > 0) {
            if (!SendAllPlain(backend, buffer, static_cast<size_t>(n)))
                break;
        } else if (n == 0 || gnutls_error_is_fatal(static_cast<int>(n)) != 0) {
            // The client is done or gone: the backend may still answer.
            if (n == 0) {
                std::lock_guard lock(m_mutex);
                // Only a zero return, the client's close_notify, is counted; a fatal error is not.
                ++m_closeNotifies;
            }
            // Half-closing the backend passes the client's end on as FIN while its answer can
            // still be read.
            clientOpen = false;
            ::shutdown(backend, SHUT_WR);
        }
    }

    // The TLS ending runs only when the backend closed; a stop, a failed send or a backend error
    // skips it.
    if (tidy && m_end == TlsEnd::CloseNotify)
        gnutls_bye(session, GNUTLS_SHUT_WR);
    if (tidy && m_end == TlsEnd::InsideRecord) {
        // With this push function, the next record reaches the client only in part, so its stream
        // ends inside a record.
        gnutls_transport_set_push_function(session, SendHalf);
        const std::string more = "these bytes never arrive whole";
        SendAllTls(session, more.data(), more.size());
    }
    // A backend error is passed on to the client as RST.
    if (reset)
        ResetAndClose(client);
    else
        ::close(client);
    if (backend >= 0)
        ::close(backend);
    // The session is freed before the credentials it was set to use.
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
}

} // namespace zarn::test
