// Minisign signatures, as the verifier reads them.
//
// Public-key file:  "untrusted comment: …" LF base64("Ed" keyid[8] pk[32]) LF?
// Signature file:   "untrusted comment: …" LF base64(alg[2] keyid[8] sig[64]) LF
//                   "trusted comment: " text LF base64(global_sig[64]) LF?
// alg "ED": sig covers BLAKE2b-512(package); legacy "Ed": sig covers the package itself. The
// global signature covers sig[64] followed by the trusted comment's text.
#include <sodium.h>

#include <cstring>

#include "platform/updater/updater.h"

namespace tolvenar::platform::updater {

namespace {

constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBlob = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t kSignatureBlob = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Strict about the whole text: line ends are skipped, anything else outside the alphabet fails.
// The buffer is rounded up, so 8 characters get 9 bytes for at most 6 decoded ones, and is then
// cut to len.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so trailing text has to be caught here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The file's lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Empty lines inside the text
  // are kept, since callers pick lines by position; a final line end adds no extra line.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

// Looks for blank-separated tokens of the form version:X. For 1.2.3, "file:a version:1.2.3" passes
// and "version:1.2.30" fails. One differing token fails the comment even beside a matching one,
// and a comment without such a token fails too.
bool version_named(std::string_view comment, const std::string& version) {
  bool found = false;
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    std::string_view token = comment.substr(i, j - i);
    if (token.starts_with("version:")) {
      if (token.substr(8) != version) return false;
      found = true;
    }
    i = j;
  }
  return found;
}

// The key blob of a public-key file ("Ed", key id, key).
Result<std::string> public_key_blob(std::string_view pubkey_b64) {
  auto key_file = base64_decode(pubkey_b64);
  if (!key_file) return std::unexpected("the configured public key is not valid base64");
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return std::unexpected("the configured public key is malformed");
  // The first line is a free comment and is not examined; the key is taken from the second, and
  // further lines are ignored.
  auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != kPublicKeyBlob || key->compare(0, 2, "Ed") != 0)
    return std::unexpected("the configured public key is malformed");
  return std::move(*key);
}

}  // namespace

// Runs the same decoding as the verifier, so a malformed key is found without a package. It proves
// the layout only, not that signatures will match.
Result<void> check_public_key(std::string_view pubkey_b64) {
  if (auto key = public_key_blob(pubkey_b64); !key) return std::unexpected(key.error());
  return {};
}

Result<void> verify_minisign(std::string_view package, std::string_view signature_b64,
                             std::string_view pubkey_b64,
                             const std::optional<std::string>& required_version) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected("signature library could not start");
  auto key = public_key_blob(pubkey_b64);
  if (!key) return std::unexpected(key.error());

  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return std::unexpected("the package signature is not valid base64");
  auto sig_lines = lines_of(*sig_file);
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix))
    return std::unexpected("the package signature is malformed");
  auto sig = base64_decode(sig_lines[1]);
  auto global = base64_decode(sig_lines[3]);
  // The exact sizes are what make the fixed offsets below valid: bytes 0-1 are the algorithm, 2-9
  // the key id, 10-73 the signature.
  if (!sig || sig->size() != kSignatureBlob || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected("the package signature is malformed");
  std::string_view alg(sig->data(), 2);
  bool prehashed = alg == "ED";
  if (!prehashed && alg != "Ed") return std::unexpected("the package signature uses an unknown algorithm");
  // The id only gives a clearer error for a wrong key; proof comes from the signature checks
  // below.
  if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0)
    return std::unexpected("the package was signed with another key");

  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);
  int rc;
  if (prehashed) {
    // BYTES_MAX is 64, which gives the 512-bit digest the format signs; another length would
    // produce a different hash.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, digest, sizeof digest, pk);
  } else {
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(package.data()),
                                     package.size(), pk);
  }
  if (rc != 0) return std::unexpected("the package signature does not match");

  std::string_view comment = sig_lines[2].substr(kTrustedPrefix.size());
  // The package signature says nothing about the comment. The second signature covers both joined
  // together, so a comment taken from another signature file fails here.
  std::string signed_part(sig->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), pk) != 0)
    return std::unexpected("the trusted comment of the signature does not match");
  // Read only after the comment itself has been verified, since before that its text could be
  // anything. Without a required version the comment's content is not looked at.
  if (required_version && !version_named(comment, *required_version))
    return std::unexpected("the signature does not name the release's version " + *required_version);
  return {};
}

}  // namespace tolvenar::platform::updater
