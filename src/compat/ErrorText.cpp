/*
 * Maps the Internet client error numbers from InetError.h to short fixed texts, each ending in a
 * newline; a number without a case gives null, so a caller needs another source of text for it.
 */
#include "compat/ErrorText.h"

#include "compat/InetError.h"

namespace zarn {

const char* InetErrorText(DWORD code)
{
    // The texts are string literals, so the returned pointer stays valid for the whole run and is
    // never freed.
    switch (code) {
    // ERROR_INVALID_HANDLE (6) and ERROR_CANCELLED (1223) are general Windows numbers, not
    // Internet ones, yet share this table.
    case ERROR_INVALID_HANDLE:
        return "The request is closed.\n";
    case ERROR_CANCELLED:
        return "The operation was cancelled.\n";
    case ERROR_INTERNET_TIMEOUT:
        return "The operation timed out.\n";
    case ERROR_INTERNET_INTERNAL_ERROR:
        return "An internal error occurred.\n";
    case ERROR_INTERNET_INVALID_URL:
        return "The URL is invalid.\n";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return "The server name could not be resolved.\n";
    case ERROR_INTERNET_INCORRECT_PASSWORD:
        return "The user name or password is incorrect.\n";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return "The connection to the server could not be made.\n";
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return "The connection to the server was closed before the reply was complete.\n";
    case ERROR_INTERNET_CONNECTION_RESET:
        return "The connection to the server was reset.\n";
    case ERROR_INTERNET_FORCE_RETRY:
        return "The request must be sent again.\n";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        return "The server's certificate has expired or is not yet valid.\n";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        return "The server's certificate does not name the server.\n";
    case ERROR_INTERNET_INVALID_CA:
        return "The server's certificate does not lead to a trusted certificate authority.\n";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return "The server returned an invalid reply.\n";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return "A secure channel to the server could not be set up.\n";
    case ERROR_INTERNET_SEC_INVALID_CERT:
        return "The server's certificate is not valid.\n";
    // Any number without a case returns null, ERROR_INTERNET_EXTENDED_ERROR (12003) among them
    // although InetError.h declares it beside the others.
    default:
        return nullptr;
    }
}

} // namespace zarn
