// Bug: a sanitizer report or crash while reading any bytes as a signature file, or a signature
// accepted for a package it was not made for. The input is split at its first byte: that many
// bytes of package, the rest the signature file's text (base64 of it is what the reader takes).
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/updater/updater.h"

namespace {
// A public key only; its secret half was never kept.
constexpr const char* kPubKeyFile =
    "untrusted comment: minisign public key 4EF590D0777EE510\n"
    "RWQQ5X530JD1TtKisgeiSj+4156UexW42AHfNI507fPCVoOYJynhXpwc\n";
// The one package the corpus's valid signature covers.
constexpr std::string_view kSignedPackage = "hello\n";

std::string b64(std::string_view s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::platform::updater;
  if (size == 0) return 0;
  size_t cut = std::min<size_t>(data[0], size - 1);
  std::string_view package(reinterpret_cast<const char*>(data + 1), cut);
  std::string_view sig(reinterpret_cast<const char*>(data + 1 + cut), size - 1 - cut);
  static const std::string pub = b64(kPubKeyFile);
  auto ok = verify_minisign(package, b64(sig), pub, std::string("1.2.3"));
  if (ok && package != kSignedPackage) std::abort();
  (void)verify_minisign(package, sig, pub, std::nullopt);
  return 0;
}
