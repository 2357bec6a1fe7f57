/*
 * Builds a throwaway certificate set for TLS tests by running shell scripts that call the openssl
 * program in a fresh temporary folder. The constructor writes one openssl configuration, then runs
 * kScript with the system CA bundle and kMaxServerChain as arguments; it creates the CA, the named
 * leaf and chain certificates, and the trust bundle. CrowdedBundle runs a second script later,
 * reusing the CA and configuration left in the folder. Names, ChainNames and WeakNames list file
 * stems the script creates, and the destructor deletes the folder.
 */
#include "support/TestCertificates.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tls/ServerChain.h"

namespace zarn::test {

namespace {

namespace fs = std::filesystem;

// Only checked for presence; the scripts themselves call openssl through PATH.
constexpr const char* kOpenssl = "/usr/bin/openssl";
// Passed to kScript as $2, whose last line joins it with ca.crt into bundle.crt.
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
[ nodigsig ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyAgreement
extendedKeyUsage = serverAuth
subjectAltName = $ENV::ZARN_SAN
[ notca ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyCertSign
[ nocertsign ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,cRLSign
[ clientonly ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = $ENV::ZARN_SAN
)";

// $1 is the folder, $2 the system bundle and $3 the chain limit; set -e makes a failing command
// end the script with a non-zero status. With $3 = 3, deep1 to deep3 each sign the next, longest
// is a leaf under deep2 sent with deep2 and deep1 (3 certificates), and toolong a leaf under deep3
// sent with all three (4).
constexpr const char* kScript = R"(set -e
cd "$1"
export ZARN_SAN=DNS:unused
touch index.txt
echo 1000 > serial
mkdir -p issued
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
rsakey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$2 -out "$1.key"; }
key ca
openssl req -new -x509 -config openssl.cnf -key ca.key -subj "/CN=zarn test CA" -days 30 -extensions ca_ext -out ca.crt
# issue NAME CN SAN EXTENSIONS [openssl ca options...]
issue() {
    name=$1 cn=$2 san=$3 ext=$4
    shift 4
    [ -f "$name.key" ] || key "$name"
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
# signed NAME CN SAN EXTENSIONS SIGNER: signed by SIGNER's key, valid now
signed() {
    [ -f "$1.key" ] || key "$1"
    ZARN_SAN=$3 openssl req -new -x509 -config openssl.cnf -key "$1.key" -subj "/CN=$2" -days 30 -extensions "$4" \
        -CA "$5.crt" -CAkey "$5.key" -out "$1.crt"
}
# served NAME LEAF INTERMEDIATE...: what a server sends, the leaf first
served() {
    name=$1 leaf=$2
    shift 2
    cp "$leaf.key" "$name.key"
    cat "$leaf.crt" "$@" > "$name.pem"
    mv "$name.pem" "$name.crt"
}
rsakey rsa2048 2048
issue rsa2048 localhost $both server -days 30
rsakey rsa1024 1024
issue rsa1024 localhost $both server -days 30
issue nodigsig localhost $both nodigsig -days 30
rsakey weakca-i 1024
signed weakca-i "weak intermediate" DNS:unused ca_ext ca
signed weakca-leaf localhost $both server weakca-i
served weakca weakca-leaf weakca-i.crt
for kind in notca nocertsign; do
    signed $kind-i "$kind intermediate" DNS:unused $kind ca
    signed $kind-leaf localhost $both server $kind-i
    served $kind $kind-leaf $kind-i.crt
done
# Below $3 intermediates (sharing one key): longest, a leaf under all but
# the last, $3 certificates sent; toolong, a leaf under all, one more.
key deep
up=ca sent= i=1
while [ $i -le $3 ]; do
    cp deep.key deep$i.key
    signed deep$i "deep intermediate $i" DNS:unused ca_ext $up
    [ $i -lt $3 ] && longest="deep$i.crt $sent"
    up=deep$i sent="deep$i.crt $sent" i=$((i + 1))
done
signed longest-leaf localhost $both server deep$(($3 - 1))
served longest longest-leaf $longest
signed toolong-leaf localhost $both server deep$3
served toolong toolong-leaf $sent
cat "$2" ca.crt > bundle.crt
)";

// Certificates with the CA's name and a key of their own, then the CA.
constexpr const char* kCrowdScript = R"(set -e
cd "$1"
export ZARN_SAN=DNS:unused
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
key crowd
: > crowded.pem
i=1
while [ $i -lt $2 ]; do
    openssl req -new -x509 -config openssl.cnf -key crowd.key -subj "/CN=zarn test CA" -days 30 -extensions ca_ext \
        -set_serial $i >> crowded.pem
    i=$((i + 1))
done
cat ca.crt >> crowded.pem
mv crowded.pem crowded.crt
)";

// Used to put the openssl log into the exception message.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs script with sh in folder ($1) with args after it; throws with its output when it fails.
void RunScript(const fs::path& folder, const char* script, const std::vector<std::string>& args)
{
    // Both stdout and stderr of the script go to openssl.log in the folder, overwritten on each
    // run.
    const std::string log = (folder / "openssl.log").string();
    // With sh -c, the word after the script becomes $0, so the folder is $1 and args follow as $2,
    // $3 and on.
    std::vector<const char*> argv{"sh", "-c", script, "sh", folder.c_str()};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // argv points into strings of this frame; the child has a copy of that memory, so the pointers
    // stay valid until execv.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork for openssl");
    if (pid == 0) {
        // The child reopens stdout on the log and duplicates it onto stderr; exit 126 when that
        // fails, 127 when execv fails, both seen as failure by the parent.
        if (std::freopen(log.c_str(), "w", stdout) == nullptr || ::dup2(1, 2) < 0)
            ::_exit(126);
        ::execv("/bin/sh", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    // A non-zero exit, death by a signal or a waitpid failure throws with the log contents.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl could not make the test certificates:\n" + ReadAll(log));
}

} // namespace

const std::vector<std::string>& TestCertificates::Names()
{
    // Built once on first call; callers get a reference that stays valid for the whole process.
    static const std::vector<std::string> names{
        "good", "other", "idn", "expired", "future", "selfsigned", "clientonly"};
    return names;
}

const std::vector<std::string>& TestCertificates::ChainNames()
{
    static const std::vector<std::string> names{"rsa2048", "nodigsig", "notca", "nocertsign", "longest", "toolong"};
    return names;
}

const std::vector<std::string>& TestCertificates::WeakNames()
{
    static const std::vector<std::string> names{"rsa1024", "weakca"};
    return names;
}

TestCertificates::TestCertificates()
{
    // Checked before any folder is made, so a missing program leaves nothing behind.
    if (::access(kOpenssl, X_OK) != 0)
        throw std::runtime_error(std::string(kOpenssl) + " is missing: install the Debian package openssl");
    // mkdtemp replaces the trailing XXXXXX in place, which is why pattern is a mutable string.
    std::string pattern = (fs::temp_directory_path() / "zarn-certs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for certificates");
    m_folder = pattern;
    // Written before any script runs, since every openssl call in both scripts reads openssl.cnf
    // from this folder.
    std::ofstream(m_folder / "openssl.cnf") << kConfig;

    // Becomes $3: the length of the longest chain, one less than toolong.
    const std::string longest = std::to_string(kMaxServerChain);
    try {
        RunScript(m_folder, kScript, {kSystemBundle, longest});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
        throw;
    }
}

fs::path TestCertificates::CrowdedBundle() const
{
    // Made once per folder: later calls find crowded.crt; the script renames to it only at the
    // end, so a failed run leaves none and the next call tries again.
    const fs::path bundle = m_folder / "crowded.crt";
    if (!fs::exists(bundle))
        RunScript(m_folder, kCrowdScript, {std::to_string(kCrowd)});
    return bundle;
}

TestCertificates::~TestCertificates()
{
    // Removal errors are ignored so the destructor never throws.
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

} // namespace zarn::test
