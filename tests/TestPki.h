/*
 * Makes throwaway P-256 keys and X.509 certificates for HTTPS tests and writes them as PEM files.
 * MakeTestPki first creates a CA key and a self-signed CA certificate and writes it. It then
 * builds four leaves, signing each with the CA or with its own key, and writes each certificate
 * and key into the directory. MakeCert sets the validity, subject and issuer, adds each X.509v3
 * extension through AddExtension, then signs. Keys and certificates are freed by unique_ptr
 * deleters on every path.
 */
#pragma once
// Throwaway certificates made at test time with OpenSSL: a CA and leaves it signs, for tests of
// HTTPS. Nothing here is ever shipped; each set lives in a test's temporary directory.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

// MakeTestPki fills these with paths of the form "<name>.pem" and "<name>-key.pem" inside the
// given directory.
struct TestPkiFiles {
    std::string caCert;                   // the CA that signs the leaves below
    std::string goodCert, goodKey;        // 127.0.0.1, ::1 and localhost, valid now
    std::string otherCert, otherKey;      // device.invalid only
    std::string expiredCert, expiredKey;  // 127.0.0.1, expired yesterday
    std::string selfCert, selfKey;        // 127.0.0.1, signed by itself
};

namespace test_pki {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer goes into the context so that "keyid:always" can copy the issuer's subject key
    // identifier; a self-signed certificate passes itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// issuer/issuerKey null: self-signed. Validity in seconds from now.
inline Cert MakeCert(EVP_PKEY* key, const char* commonName, const char* altNames, bool ca,
                     X509* issuer, EVP_PKEY* issuerKey, long fromSeconds, long toSeconds) {
    // Counts across every call in the process; on the first MakeTestPki call the CA gets serial 1
    // and the four leaves get 2 to 5.
    static long serial = 1;
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    // The value is zero-based, so 2 means X.509 v3, the version that can carry extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Offsets in seconds from now; the expired leaf's -2*day and -day give a notBefore two days
    // ago and a notAfter one day ago.
    X509_gmtime_adj(X509_getm_notBefore(x), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), toSeconds);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer the certificate signs itself, so its issuer name equals its own subject name.
    X509* signer = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    bool ok =
        AddExtension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
        AddExtension(x, signer, NID_subject_key_identifier, "hash") &&
        AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    // Only the CA gets keyCertSign, which lets it sign the leaves.
    if (ca) ok = ok && AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (altNames) ok = ok && AddExtension(x, signer, NID_subject_alt_name, altNames);
    // Without an issuer key the certificate's own key signs it. On any failure the returned null
    // releases the partly built certificate through the unique_ptr.
    if (!ok || X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

inline bool WriteCert(const std::string& path, X509* cert) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = PEM_write_X509(f, cert) == 1;
    // fclose is checked as well, because buffered PEM output may fail only when it is flushed.
    return std::fclose(f) == 0 && ok;
}

inline bool WriteKey(const std::string& path, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // The key is written unencrypted, with no cipher or passphrase, so a test server can load it
    // directly.
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

}  // namespace test_pki

// Writes the set into dir; false when OpenSSL or the files fail.
inline bool MakeTestPki(const std::string& dir, TestPkiFiles& files) {
    using namespace test_pki;
    const long day = 24 * 3600;
    Key caKey(EVP_EC_gen("P-256"));
    if (!caKey) return false;
    Cert ca =
        MakeCert(caKey.get(), "DidUvoz test CA", nullptr, true, nullptr, nullptr, -day, 30 * day);
    if (!ca) return false;
    files.caCert = dir + "/ca.pem";
    if (!WriteCert(files.caCert, ca.get())) return false;

    // Each entry points into files, so the loop stores each path directly in its field.
    struct Leaf {
        const char* name;
        const char* altNames;
        bool selfSigned;
        long from, to;
        std::string* cert;
        std::string* key;
    } leaves[] = {
        {"good", "IP:127.0.0.1,IP:::1,DNS:localhost", false, -day, 30 * day, &files.goodCert,
         &files.goodKey},
        {"other", "DNS:device.invalid", false, -day, 30 * day, &files.otherCert, &files.otherKey},
        {"expired", "IP:127.0.0.1,DNS:localhost", false, -2 * day, -day, &files.expiredCert,
         &files.expiredKey},
        {"self", "IP:127.0.0.1,DNS:localhost", true, -day, 30 * day, &files.selfCert,
         &files.selfKey},
    };
    for (const Leaf& leaf : leaves) {
        Key key(EVP_EC_gen("P-256"));
        if (!key) return false;
        // The "self" leaf gets no issuer, so MakeCert signs it with its own key instead of the
        // CA's.
        Cert cert = leaf.selfSigned ? MakeCert(key.get(), leaf.name, leaf.altNames, false, nullptr,
                                               nullptr, leaf.from, leaf.to)
                                    : MakeCert(key.get(), leaf.name, leaf.altNames, false, ca.get(),
                                               caKey.get(), leaf.from, leaf.to);
        if (!cert) return false;
        *leaf.cert = dir + "/" + leaf.name + ".pem";
        *leaf.key = dir + "/" + leaf.name + "-key.pem";
        // A failure returns false at once, leaving the files already written and some paths in
        // files already set.
        if (!WriteCert(*leaf.cert, cert.get()) || !WriteKey(*leaf.key, key.get())) return false;
    }
    return true;
}
