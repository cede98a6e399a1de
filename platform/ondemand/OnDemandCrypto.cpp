// The cryptography functions that RAR and encrypted disk images use.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "OnDemandLibrary.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace {
// Stands in for the OpenSSL functions that the program calls, so that OpenSSL itself is opened
// only when one of them runs. Each macro line below becomes a function with the name and signature
// of the OpenSSL header; its first call looks the real function up through this object and keeps
// the pointer in a local static, and later calls go straight through that pointer. The object
// holds nothing but the library's name and is a compile-time constant, so a call from another
// file's static constructor finds it ready.
constexpr OnDemandLibrary crypto(HALCYON_CRYPTO_SONAME);
}

extern "C" {
// The parameters and the arguments each come in their own parentheses, so that the commas inside
// them do not split the macro's arguments: the entry for EVP_CIPHER_CTX_free ends in "return real
// (c);", which C++ also allows for a void result. Parameter types must agree with the header,
// since a C function cannot be declared twice with different ones; the order in the second list is
// not checked where types agree, so two swapped integers would still compile. The lookup searches
// the opened library and its dependencies, not the program, so it cannot find the forwarder
// itself. When threads make the first call together, one does the lookup and the others wait for
// it.
HALCYON_ON_DEMAND(crypto, const EVP_MD*, EVP_sha1, (void), ())
HALCYON_ON_DEMAND(crypto, const EVP_MD*, EVP_sha256, (void), ())
HALCYON_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_128_cbc, (void), ())
HALCYON_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
HALCYON_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_des_ede3_cbc, (void), ())
HALCYON_ON_DEMAND(crypto, unsigned char*, HMAC,
                  (const EVP_MD* md, const void* key, int keyLength, const unsigned char* data, size_t dataLength,
                   unsigned char* out, unsigned int* outLength),
                  (md, key, keyLength, data, dataLength, out, outLength))
HALCYON_ON_DEMAND(crypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
HALCYON_ON_DEMAND(crypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
HALCYON_ON_DEMAND(crypto, int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad))
HALCYON_ON_DEMAND(crypto, int, EVP_CipherInit_ex,
                  (EVP_CIPHER_CTX * c, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                   const unsigned char* iv, int encrypt),
                  (c, cipher, engine, key, iv, encrypt))
HALCYON_ON_DEMAND(crypto, int, EVP_CipherUpdate,
                  (EVP_CIPHER_CTX * c, unsigned char* out, int* outLength, const unsigned char* in, int inLength),
                  (c, out, outLength, in, inLength))
HALCYON_ON_DEMAND(crypto, int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX * c, unsigned char* out, int* outLength),
                  (c, out, outLength))
HALCYON_ON_DEMAND(crypto, int, EVP_DecryptInit_ex,
                  (EVP_CIPHER_CTX * c, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                   const unsigned char* iv),
                  (c, cipher, engine, key, iv))
HALCYON_ON_DEMAND(crypto, int, EVP_DecryptUpdate,
                  (EVP_CIPHER_CTX * c, unsigned char* out, int* outLength, const unsigned char* in, int inLength),
                  (c, out, outLength, in, inLength))
HALCYON_ON_DEMAND(crypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
HALCYON_ON_DEMAND(crypto, void, EVP_MD_CTX_free, (EVP_MD_CTX * c), (c))
HALCYON_ON_DEMAND(crypto, int, EVP_MD_CTX_copy_ex, (EVP_MD_CTX * out, const EVP_MD_CTX* in), (out, in))
HALCYON_ON_DEMAND(crypto, int, EVP_DigestInit_ex, (EVP_MD_CTX * c, const EVP_MD* md, ENGINE* engine), (c, md, engine))
HALCYON_ON_DEMAND(crypto, int, EVP_DigestUpdate, (EVP_MD_CTX * c, const void* data, size_t count), (c, data, count))
HALCYON_ON_DEMAND(crypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX * c, unsigned char* md, unsigned int* size),
                  (c, md, size))
HALCYON_ON_DEMAND(crypto, int, EVP_Digest,
                  (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                   ENGINE* engine),
                  (data, count, md, size, type, engine))
HALCYON_ON_DEMAND(crypto, unsigned char*, SHA256, (const unsigned char* data, size_t count, unsigned char* md),
                  (data, count, md))
HALCYON_ON_DEMAND(crypto, int, PKCS5_PBKDF2_HMAC_SHA1,
                  (const char* password, int passwordLength, const unsigned char* salt, int saltLength,
                   int iterations, int keyLength, unsigned char* out),
                  (password, passwordLength, salt, saltLength, iterations, keyLength, out))
HALCYON_ON_DEMAND(crypto, int, RAND_bytes, (unsigned char* buffer, int count), (buffer, count))
HALCYON_ON_DEMAND(crypto, void, OPENSSL_cleanse, (void* pointer, size_t length), (pointer, length))
HALCYON_ON_DEMAND(crypto, int, CRYPTO_memcmp, (const void* a, const void* b, size_t length), (a, b, length))
}
