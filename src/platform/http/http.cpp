/*
 * Sends one request through a libcurl easy handle and gathers the answer through two callbacks.
 * on_header fills the header fields of the Response and on_body appends to its body through a Sink
 * that enforces the size limit. Both write into locals of send, so these must outlive
 * curl_easy_perform. The status is read from the handle after a successful transfer, then the
 * handle is freed and the outcome is turned into a Response or an error text.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace tolvenar::http {

namespace {

// Lets on_body tell send why it stopped: libcurl itself would report just a write error.
struct Sink {
  std::string* body;
  size_t max;
  bool over = false;
};

// Called once per piece of the body, so the limit is tested against the sum. With max 10 and 8
// bytes held, 2 more are taken and 3 more end the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body->size() + size * n > sink->max) {
    sink->over = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<Response*>(user);
  std::string line(data, size * n);
  // A new status line (after a 100 Continue) starts a new header set.
  if (line.starts_with("HTTP/")) {
    out->headers.clear();
    out->header_list.clear();
  }
  auto colon = line.find(':');
  if (colon != std::string::npos && !line.starts_with("HTTP/")) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    // The map keeps the last of repeated names and the list keeps them all. The map must copy
    // before the next line moves the strings away.
    out->headers[name] = value;
    out->header_list.emplace_back(std::move(name), std::move(value));
  }
  return size * n;
}

}  // namespace

std::expected<Response, std::string> send(const Request& request) {
  static std::once_flag init;
  // Global setup must run once before handles are made, even when the first calls come from
  // several threads.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected("HTTP client could not be created");
  Response out;
  Sink sink{&out.body, request.max_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  // "Name;" is how the library sends a header with an empty value ("Name:" would remove it).
  for (const auto& [k, v] : request.headers)
    list = curl_slist_append(list, (v.empty() ? k + ";" : k + ": " + v).c_str());
  // The library's own form type and 100-continue wait only where the caller set them.
  auto given = [&](std::string_view name) {
    // Only the caller's side is lower-cased, so `name` must be passed in lower case.
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& kv) {
      return std::equal(kv.first.begin(), kv.first.end(), name.begin(), name.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
  };
  if (!given("content-type")) list = curl_slist_append(list, "Content-Type:");
  if (!given("expect")) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // Keeps libcurl from using signals for time limits, which would disturb a program with threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole transfer, connecting included; libcurl takes 0 as no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out);
  // Lets a transfer fail early when the announced length is too large; on_body covers answers that
  // announce none. SIZE_MAX is left out because it would turn negative in the signed type.
  if (request.max_body != SIZE_MAX)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    // The library keeps a pointer to the body instead of copying it, and the explicit size lets it
    // hold zero bytes. Setting the fields selects POST, so CUSTOMREQUEST puts the real method name
    // in its place, such as PUT.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  // Tested before the general error, since stopping in on_body also makes rc a failure.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected("response body larger than " + std::to_string(request.max_body) + " bytes");
  if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  return out;
}

}  // namespace tolvenar::http
