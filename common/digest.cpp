/*
 * Computes SHA-256 and MD5 through OpenSSL's EVP interface and renders digests as hexadecimal
 * text. The one-shot functions and the incremental stream both take an initialised context from
 * newContext, and a failing OpenSSL call in either throws std::runtime_error instead of returning
 * a status. The hex variants pass the raw digest through lowercaseHex.
 */
#include "common/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ostrel {
namespace {

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

MdContext newContext(const EVP_MD* type) {
  MdContext context(EVP_MD_CTX_new());
  // Allocation or initialisation failure of the crypto library is not a
  // recoverable condition for a digest of bytes already in memory.
  if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1) {
    throw std::runtime_error("OpenSSL digest initialisation failed");
  }
  return context;
}

// N must be the digest size of `type`, 32 for SHA-256 and 16 for MD5: OpenSSL writes the whole
// digest into the array before `length` is compared with N.
template <std::size_t N>
std::array<std::uint8_t, N> oneShot(const EVP_MD* type, Bytes bytes) {
  MdContext context = newContext(type);
  std::array<std::uint8_t, N> digest{};
  unsigned int length = 0;
  if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != N) {
    throw std::runtime_error("OpenSSL digest failed");
  }
  return digest;
}

}  // namespace

std::string lowercaseHex(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High nibble first: 0xAF gives index 10, then index 15, so "af" is appended.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::array<std::uint8_t, 32> sha256Digest(Bytes bytes) { return oneShot<32>(EVP_sha256(), bytes); }
std::array<std::uint8_t, 16> md5Digest(Bytes bytes) { return oneShot<16>(EVP_md5(), bytes); }

std::string lowercaseSHA256Hex(Bytes bytes) { return lowercaseHex(sha256Digest(bytes)); }
std::string lowercaseMD5Hex(Bytes bytes) { return lowercaseHex(md5Digest(bytes)); }

// Upper-case digits are refused, so text that passes can be compared byte for byte with the output
// of lowercaseSHA256Hex.
bool isLowercaseSHA256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct SHA256Stream::Context {
  MdContext md;
};

SHA256Stream::SHA256Stream() : context_(std::make_unique<Context>(Context{newContext(EVP_sha256())})) {}
SHA256Stream::~SHA256Stream() = default;

void SHA256Stream::update(Bytes bytes) {
  if (EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("OpenSSL digest update failed");
  }
}

std::string SHA256Stream::finishLowercaseHex() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1 || length != 32) {
    throw std::runtime_error("OpenSSL digest final failed");
  }
  // A finalised context takes no more updates, so a fresh one replaces it; an update after this
  // point begins a new, independent digest.
  context_->md = newContext(EVP_sha256());
  return lowercaseHex(digest);
}

}  // namespace ostrel
