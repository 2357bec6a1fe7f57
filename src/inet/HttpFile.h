#pragma once
// One HTTP request: its header lines, its sends, the reply's status and
// headers, and the credentials taken after a 401.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inet/InetConstants.h"
#include "inet/InternetFile.h"
#include "compat/CString.h"
#include "term/CredentialPrompt.h"
#include "auth/HttpAuth.h"
#include "http/HttpHead.h"
#include "compat/InetError.h"

class CHttpConnection;

class CHttpFile : public CInternetFile {
public:
    CHttpFile(CHttpConnection* connection, const char* verb, const char* object, const char* version,
        DWORD flags, DWORD_PTR context);
    ~CHttpFile() override;

    // Adds "Name: value" lines (CR LF separated). length -1 takes the text's own.
    // With HTTP_ADDREQ_FLAG_ADD_IF_NEW a line whose name is present is skipped
    // and the result is FALSE. Never throws.
    BOOL AddRequestHeaders(
        const char* headers, DWORD modifiers = HTTP_ADDREQ_FLAG_ADD_IF_NEW, int length = -1);

    // Takes back the header lines called name, so that the next send goes without them.
    void RemoveRequestHeader(std::string_view name);

    // Sends the request and reads the reply's head. Any status is success;
    // a failure throws CInternetException*.
    BOOL SendRequest(const char* headers = nullptr, DWORD headersLength = 0, void* optional = nullptr,
        DWORD optionalLength = 0);

    BOOL QueryInfoStatusCode(DWORD& status) const;
    // The head of the latest reply: its header lines, for what the status does not say.
    const zarn::HttpReplyHead& GetReplyHead() const { return m_exchange.Head(); }
    // The body's length as the reply frames it: empty for a chunked body or
    // one that ends with the connection.
    std::optional<std::uint64_t> GetBodyLength() const { return m_exchange.BodyLength(); }

    // The credential prompt for a 401 reply (error 12014). Gives 12032 when
    // credentials were entered and the request should be sent again.
    DWORD ErrorDlg(void* parent = nullptr, DWORD error = ERROR_INTERNET_INCORRECT_PASSWORD,
        DWORD flags = FLAGS_ERROR_UI_FLAGS_GENERATE_DATA | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS,
        void** data = nullptr);

    void Close() override;

    const std::string& GetVerb() const { return m_strVerb; }
    const std::string& GetObject() const { return m_strObject; }

private:
    std::string BuildAuthorization(const std::string& target) const;
    INTERNET_PORT DefaultPort() const { return m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT; }

    CHttpConnection* m_pConnection;
    std::string m_strVerb;
    std::string m_strObject;
    std::string m_strVersion;
    std::vector<zarn::HttpHeader> m_headers;
    bool m_bSecure; // INTERNET_FLAG_SECURE: TLS to the server
    bool m_bSent = false;

    // Set by ErrorDlg, used by the next send, wiped with the request.
    zarn::Credentials m_credentials;
    std::string m_netrcPath; // the file m_credentials came from, if they did
    std::optional<zarn::AuthChallenge> m_challenge;
    unsigned m_nonceCount = 0;
};
