// How the shell answers the web view's requests for the application's own origin from the
// embedded asset table: lookup key, fallbacks, content type and the policy header of pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/assets.h"
#include "context/config.h"

namespace tolvenar::context {

// The lookup key of a request address: query and fragment cut, the origin removed (an address
// outside the origin gives the empty path), one trailing "/" dropped, percent-decoded (invalid
// UTF-8 becomes U+FFFD), segments split on "/" and "\" with empty and "." segments dropped.
// "" and "/" give "/index.html".
std::string asset_key(std::string_view url, std::string_view origin);

// Percent-decodes `s`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view s);

// The content type from the bytes' signature, else from the extension of `requested_path`.
std::string content_type_for(std::string_view bytes, std::string_view requested_path);

// The "Content-Security-Policy" value for the page at `key`.
std::string csp_header(const Csp& csp, const AssetTable& table, std::string_view key);

struct ServedAsset {
  std::string key;  // the key that was found
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;  // pages only
};

// Every request yields a file: what matches nothing is answered with "/index.html". None only
// when the table has no page at all or a stream does not decode.
std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view url, std::string_view origin);

}  // namespace tolvenar::context
