/*
 * Builds and sends one HTTP request over its connection, and answers a 401 reply with credentials
 * for the next send. Header lines collect in m_headers through AddRequestHeaders and
 * RemoveRequestHeader. SendRequest then joins them with the session's agent, proxy and timeouts,
 * the target and any Authorization answer, and runs the result through the exchange inherited from
 * CInternetFile. ErrorDlg reads the 401's challenges and takes credentials from a netrc entry or a
 * prompt. It keeps the chosen challenge so that the following SendRequest answers it. Request
 * texts that carry credentials are wiped after the exchange, whether it succeeds or fails.
 */
#include "inet/HttpFile.h"

#include <cstdio>
#include <cstring>

#include "auth/Netrc.h"
#include "http/HttpRequestText.h"
#include "inet/HttpConnection.h"
#include "inet/InternetException.h"
#include "inet/InternetSession.h"
#include "url/Url.h"
#include "util/AsciiText.h"
#include "util/Outcomes.h"
#include "util/Secret.h"
#include "util/ShownText.h"

namespace {

// A path from the environment, as far as it is shown.
constexpr size_t kMaxShownPath = 4096;

bool IsIpv6Literal(const std::string& host)
{
    // Any colon counts: "::1" is a literal and "example.org" is not. The result goes to
    // HostWithPort and lets SendRequest skip the host-name check.
    return host.find(':') != std::string::npos;
}

void PutNote(const std::string& line)
{
    // fputs writes the text as it is, adding no line break of its own.
    std::fputs(line.c_str(), stderr);
}

} // namespace

// A null verb becomes empty, a null or empty object becomes "/", and a null or empty version
// becomes "HTTP/1.0". Only INTERNET_FLAG_SECURE is read from flags.
CHttpFile::CHttpFile(CHttpConnection* connection, const char* verb, const char* object, const char* version,
    DWORD flags, DWORD_PTR context)
    : CInternetFile(context)
    , m_pConnection(connection)
    , m_strVerb(verb ? verb : "")
    , m_strObject(object && *object ? object : "/")
    , m_strVersion(version && *version ? version : "HTTP/1.0")
    , m_bSecure((flags & INTERNET_FLAG_SECURE) != 0)
{
    // Redirections are never followed and every request gets its own
    // connection, so no other flag changes anything here.
}

CHttpFile::~CHttpFile()
{
    // This class's Close wipes the credentials before the base closes the exchange.
    Close();
}

BOOL CHttpFile::AddRequestHeaders(const char* headers, DWORD modifiers, int length)
{
    if (!headers)
        return FALSE;
    // A negative length takes the text up to its NUL. Otherwise exactly length bytes are parsed,
    // so the text need not be terminated there.
    size_t size = length < 0 ? std::strlen(headers) : static_cast<size_t>(length);
    BOOL allAdded = TRUE;
    // Each parsed line is compared by name, ignoring case, with the first held header of that
    // name.
    for (auto& line : zarn::ParseHeaderText(std::string_view(headers, size))) {
        auto existing = m_headers.end();
        for (auto it = m_headers.begin(); it != m_headers.end(); ++it)
            if (zarn::EqualsNoCase(it->name, line.name)) {
                existing = it;
                break;
            }
        if (existing != m_headers.end()) {
            // REPLACE changes only the first match; any later duplicates keep their values.
            if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
                existing->value = std::move(line.value);
                continue;
            }
            // A present name is skipped and makes the whole call return FALSE, yet later new lines
            // are still added.
            if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
                allAdded = FALSE;
                continue;
            }
        }
        // Reached for a new name, or for a present one when neither REPLACE nor ADD_IF_NEW is set,
        // so a name can end up held twice.
        m_headers.push_back(std::move(line));
    }
    return allAdded;
}

void CHttpFile::RemoveRequestHeader(std::string_view name)
{
    // Every line with that name goes, in any case; a name that is not held is no error.
    std::erase_if(m_headers, [&](const zarn::HttpHeader& h) { return zarn::EqualsNoCase(h.name, name); });
}

BOOL CHttpFile::SendRequest(const char* headers, DWORD headersLength, void* optional, DWORD optionalLength)
{
    // After Close, a send throws ERROR_INVALID_HANDLE.
    if (!m_bOpen)
        AfxThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    // Extra headers are appended even when their names are present. A headersLength of 0 means the
    // text's own length.
    if (headers)
        AddRequestHeaders(
            headers, HTTP_ADDREQ_FLAG_ADD, headersLength == 0 ? -1 : static_cast<int>(headersLength));
    (void)optional; // GET carries no body
    (void)optionalLength;

    const CInternetSession& session = *m_pConnection->GetSession();
    const std::string& server = m_pConnection->GetServerName();
    INTERNET_PORT port = m_pConnection->GetPort();
    bool ipv6 = IsIpv6Literal(server);
    // Checked before the proxy is chosen, so a bad name fails with
    // ERROR_INTERNET_NAME_NOT_RESOLVED even when a proxy would carry the request.
    if (!ipv6 && !zarn::IsValidHostName(server))
        AfxThrowInternetException(m_dwContext, ERROR_INTERNET_NAME_NOT_RESOLVED);

    zarn::ProxyConfig httpsProxy;
    if (m_bSecure)
        TranslateInetErrors(m_dwContext, [&] { httpsProxy = session.GetHttpsProxy(); });
    const zarn::ProxyConfig& proxy = m_bSecure ? httpsProxy : session.GetProxy();
    // The proxy is used only when it is enabled and Applies accepts this server.
    bool viaProxy = proxy.enabled && proxy.Applies(server);
    // An https request goes through a tunnel: the proxy sees only where to.
    bool forwarded = viaProxy && !m_bSecure;

    zarn::HttpRequestParts parts;
    parts.verb = m_strVerb;
    parts.version = m_strVersion;
    parts.hostHeader = zarn::HostWithPort(server, ipv6, port, DefaultPort());
    // The origin sees the path and query however the request travels: a
    // proxy passes the absolute form on as that, and the Digest answer must
    // name what the origin sees.
    const std::string originTarget = zarn::EncodeRequestTarget(m_strObject);
    parts.target
        = forwarded ? zarn::EncodeRequestTarget("http://" + parts.hostHeader + m_strObject) : originTarget;
    parts.headers = m_headers;
    parts.defaultUserAgent = session.GetAgent();
    parts.authorization = BuildAuthorization(originTarget);
    // A later send under the same nonce counts on (RFC 7616 3.4): the whole
    // page asked for after a refused range must not look like a replay.
    if (!parts.authorization.empty())
        ++m_nonceCount;
    std::string proxyAuthorization;
    // Proxy credentials are sent only to a proxy that is in use.
    if (viaProxy && !proxy.basicCredentials.empty())
        proxyAuthorization = zarn::BasicAuthorization(proxy.basicCredentials);
    // For https they go in the CONNECT request, never inside the tunnel, where the origin would
    // read them.
    if (forwarded)
        parts.proxyAuthorization = proxyAuthorization;

    // The route leads to the proxy when one is used and to the server otherwise. The two empty
    // fields are filled below for https only.
    zarn::HttpRoute route{viaProxy ? proxy.host : server, viaProxy ? proxy.port : port, {}, {}, viaProxy};
    if (m_bSecure) {
        // TLS names the origin server even when the route goes through a proxy.
        route.tlsHost = server;
        if (viaProxy) {
            zarn::HttpRequestParts tunnel;
            tunnel.verb = "CONNECT";
            // A default port of 0 matches no real port, so the port is always written. CONNECT
            // needs host:port.
            tunnel.target = tunnel.hostHeader = zarn::HostWithPort(server, ipv6, port, 0);
            tunnel.version = "HTTP/1.0";
            tunnel.defaultUserAgent = session.GetAgent();
            tunnel.proxyAuthorization = proxyAuthorization;
            route.tunnelRequest = zarn::BuildRequestText(tunnel);
            zarn::WipeString(tunnel.proxyAuthorization);
        }
    }
    // Once the text holds them, every other copy of the credentials is wiped.
    std::string text = zarn::BuildRequestText(parts);
    zarn::WipeString(parts.authorization);
    zarn::WipeString(parts.proxyAuthorization);
    zarn::WipeString(proxyAuthorization);
    // On failure the texts are wiped and the exception is rethrown unchanged; on success they are
    // wiped after the exchange.
    try {
        TranslateInetErrors(m_dwContext, [&] { m_exchange.Run(route, text, session.GetTimeouts()); });
    } catch (...) {
        zarn::WipeString(text);
        zarn::WipeString(route.tunnelRequest);
        throw;
    }
    zarn::WipeString(text);
    zarn::WipeString(route.tunnelRequest);
    // From here on, QueryInfoStatusCode and ErrorDlg can read the reply head.
    m_bSent = true;
    // Who set the file up may not know that its entry was what the server refused.
    if (!m_netrcPath.empty() && !m_credentials.user.empty() && m_exchange.Head().status == HTTP_STATUS_DENIED)
        PutNote(zarn::OutcomeText(zarn::Outcome::NetrcRefused,
            {zarn::ShownText(server), zarn::ShownText(m_netrcPath, kMaxShownPath)}));
    return TRUE;
}

std::string CHttpFile::BuildAuthorization(const std::string& target) const
{
    // With no challenge or no user there is no answer. An empty result adds no Authorization line,
    // and SendRequest then leaves the count unchanged.
    if (!m_challenge || m_credentials.user.empty())
        return {};
    // The scheme is compared as lower-case "basic"; every other stored challenge is answered as
    // Digest.
    if (m_challenge->scheme == "basic")
        return zarn::BasicAuthorization(m_credentials.user, m_credentials.password);
    // Each call makes a fresh client nonce and pairs it with the current m_nonceCount.
    std::string cnonce = zarn::MakeCnonce();
    zarn::DigestInput input{
        m_credentials.user, m_credentials.password, m_strVerb, target, cnonce, m_nonceCount};
    return zarn::DigestAuthorization(*m_challenge, input);
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& status) const
{
    // Before the first send this gives FALSE and leaves status untouched.
    if (!m_bSent)
        return FALSE;
    status = m_exchange.Head().status;
    return TRUE;
}

DWORD CHttpFile::ErrorDlg(void* parent, DWORD error, DWORD flags, void** data)
{
    (void)parent; // the prompt goes to the controlling terminal
    (void)flags;
    (void)data;
    // Anything other than a 401 after a send on an open request is declined with ERROR_CANCELLED,
    // and the held credentials are kept.
    if (error != ERROR_INTERNET_INCORRECT_PASSWORD || !m_bSent || !m_bOpen
        || m_exchange.Head().status != HTTP_STATUS_DENIED)
        return ERROR_CANCELLED;

    auto challenges = zarn::ParseChallenges(m_exchange.Head().FindAll("WWW-Authenticate"));
    // chosen is null when no offered scheme is supported. The prompt then shows the first
    // challenge's realm, or an empty realm when there is none.
    const zarn::AuthChallenge* chosen = zarn::ChooseChallenge(challenges);

    const std::string& server = m_pConnection->GetServerName();
    zarn::PromptRequest request;
    request.server = zarn::HostWithPort(server, IsIpv6Literal(server), m_pConnection->GetPort(), DefaultPort());
    request.realm = chosen ? chosen->realm : (challenges.empty() ? "" : challenges.front().realm);
    request.supported = chosen != nullptr;

    // Earlier credentials and their netrc source are dropped before new ones are sought.
    m_credentials.Wipe();
    m_netrcPath.clear();
    // A netrc entry for the host answers as typed credentials would, so that
    // a run without a terminal can log in too.
    bool noTerminal = false;
    // A netrc entry is looked up only for a supported challenge. Otherwise the prompt runs and its
    // answer is returned.
    DWORD answer = request.supported && zarn::CredentialsFromNetrc(server, m_credentials, &m_netrcPath)
        ? ERROR_INTERNET_FORCE_RETRY
        : zarn::PromptForCredentials(request, m_credentials, &noTerminal);
    // Any answer other than a retry leaves no credentials. The note about having no one to ask is
    // given only when the challenge was supported.
    if (answer != ERROR_INTERNET_FORCE_RETRY) {
        m_credentials.Wipe();
        if (noTerminal && request.supported)
            PutNote(zarn::OutcomeText(zarn::Outcome::NoOneToAsk, {zarn::ShownText(server)}));
        return answer;
    }
    // Worked count: the first 401 moves m_nonceCount from 0 to 1, so the first Digest answer
    // carries 1, and each send with an answer adds one.
    m_challenge = *chosen;
    ++m_nonceCount;
    return answer;
}

void CHttpFile::Close()
{
    // Credentials are wiped even when the request is already closed; the base Close does nothing
    // the second time.
    m_credentials.Wipe();
    CInternetFile::Close();
}
