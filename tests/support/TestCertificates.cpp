#include "support/TestCertificates.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zarn::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// One configuration for requests, the CA and the extensions of each kind;
// ZARN_SAN gives the subject alternative names of the certificate at hand.
constexpr const char* kConfig = R"([ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = ./index.txt
new_certs_dir = ./issued
certificate = ./ca.crt
private_key = ./ca.key
serial = ./serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[ any ]
commonName = supplied
[ ca_ext ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $ENV::ZARN_SAN
[ clientonly ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = $ENV::ZARN_SAN
)";

constexpr const char* kScript = R"(set -e
cd "$1"
export ZARN_SAN=DNS:unused
touch index.txt
echo 1000 > serial
mkdir -p issued
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
key ca
openssl req -new -x509 -config openssl.cnf -key ca.key -subj "/CN=zarn test CA" -days 30 -extensions ca_ext -out ca.crt
# issue NAME CN SAN EXTENSIONS [openssl ca options...]
issue() {
    name=$1 cn=$2 san=$3 ext=$4
    shift 4
    key "$name"
    openssl req -new -config openssl.cnf -key "$name.key" -subj "/CN=$cn" -out "$name.csr"
    ZARN_SAN=$san openssl ca -batch -notext -config openssl.cnf -extensions "$ext" -in "$name.csr" -out "$name.crt" "$@"
}
both=DNS:localhost,IP:127.0.0.1
issue good localhost $both server -days 30
issue other other.example DNS:other.example server -days 30
issue idn xn--bcher-kva.test DNS:xn--bcher-kva.test server -days 30
issue expired localhost $both server -startdate 20200101000000Z -enddate 20200201000000Z
issue future localhost $both server -startdate 20990101000000Z -enddate 20990201000000Z
issue clientonly localhost $both clientonly -days 30
key selfsigned
ZARN_SAN=$both openssl req -new -x509 -config openssl.cnf -key selfsigned.key -subj /CN=localhost -days 30 -extensions server -out selfsigned.crt
cat "$2" ca.crt > bundle.crt
)";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

const std::vector<std::string>& TestCertificates::Names()
{
    static const std::vector<std::string> names{
        "good", "other", "idn", "expired", "future", "selfsigned", "clientonly"};
    return names;
}

TestCertificates::TestCertificates()
{
    if (::access(kOpenssl, X_OK) != 0)
        throw std::runtime_error(std::string(kOpenssl) + " is missing: install the Debian package openssl");
    std::string pattern = (fs::temp_directory_path() / "zarn-certs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for certificates");
    m_folder = pattern;
    std::ofstream(m_folder / "openssl.cnf") << kConfig;

    const std::string log = (m_folder / "openssl.log").string();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork for openssl");
    if (pid == 0) {
        if (std::freopen(log.c_str(), "w", stdout) == nullptr || ::dup2(1, 2) < 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", kScript, "sh", m_folder.c_str(), kSystemBundle, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string output = ReadAll(log);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
        throw std::runtime_error("openssl could not make the test certificates:\n" + output);
    }
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

} // namespace zarn::test
