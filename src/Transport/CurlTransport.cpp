#include "Transport/CurlTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "Transport/ServerOverridePolicy.h"

namespace quelvaris {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// RFC 9110 token characters: what a header name may be made of.
bool isTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isValidHeaderValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

void append(HeaderList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) throw HttpTransportError(HttpTransportError::Kind::other, "out of memory");
  list.release();
  list.reset(extended);
}

// The header lines for libcurl. Headers libcurl would add on its own for a POST (a form Content-Type, an Expect
// handshake) are switched off unless the request sets them, so the server sees exactly the request's headers.
HeaderList headerLines(const HttpRequest& request) {
  HeaderList list;
  for (const auto& [name, value] : request.headers) {
    if (!isValidHeaderName(name) || !isValidHeaderValue(value)) {
      throw HttpTransportError(HttpTransportError::Kind::invalidRequest, "invalid header field: " + name);
    }
    // "Name;" is libcurl's spelling of a header with an empty value; "Name:" would remove the header instead.
    append(list, value.empty() ? name + ";" : name + ": " + value);
  }
  if (!request.header("Content-Type")) append(list, "Content-Type:");
  if (!request.header("Expect")) append(list, "Expect:");
  return list;
}

struct Received {
  std::size_t maxBodyBytes;
  std::string body{};
  HttpHeaders headers{};
  bool bodyTooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* received = static_cast<Received*>(context);
  const size_t bytes = size * count;
  if (bytes > received->maxBodyBytes - received->body.size()) {
    // Taking less than offered makes libcurl end the transfer with a write error.
    received->bodyTooLarge = true;
    return 0;
  }
  received->body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto* received = static_cast<Received*>(context);
  std::string_view line(data, size * count);
  // A status line starts a new response (after an interim 1xx answer only the final one's headers count).
  if (line.starts_with("HTTP/")) {
    received->headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    }
    return text;
  };
  received->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return size * count;
}

HttpTransportError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpTransportError::Kind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpTransportError::Kind::cannotConnect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpTransportError::Kind::invalidRequest;
    default:
      return HttpTransportError::Kind::other;
  }
}

long timeoutMilliseconds(double seconds) {
  // A timeout that is not a positive finite number falls back to the backend's usual 60 seconds.
  if (!std::isfinite(seconds) || seconds <= 0) seconds = 60;
  return std::max(1L, std::lround(std::min(seconds, 86400.0) * 1000));
}

// libcurl's size limit for a cap; a cap beyond its range leaves only the check on the bytes received.
curl_off_t maxFileSize(std::size_t cap) {
  return static_cast<curl_off_t>(std::min<std::uintmax_t>(cap, std::numeric_limits<curl_off_t>::max()));
}

void check(CURLcode code) {
  if (code != CURLE_OK) throw HttpTransportError(kindOf(code), curl_easy_strerror(code));
}

}  // namespace

CurlTransport::CurlTransport() {
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpTransportError(HttpTransportError::Kind::other, "libcurl could not be initialised");
    }
  });
}

std::string CurlTransport::noProxyList() {
  const char* fromEnvironment = std::getenv("no_proxy");
  if (fromEnvironment == nullptr || *fromEnvironment == '\0') fromEnvironment = std::getenv("NO_PROXY");
  // A lone "*" already exempts every host; libcurl honours it only as the whole list.
  if (fromEnvironment != nullptr && std::string_view(fromEnvironment) == "*") return "*";
  std::string list;
  for (const auto& host : ServerOverridePolicy::loopbackHosts()) {
    if (!list.empty()) list += ",";
    list += host;
  }
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') list += std::string(",") + fromEnvironment;
  return list;
}

HttpReply CurlTransport::send(const HttpRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) throw HttpTransportError(HttpTransportError::Kind::cancelled, "cancelled");
  HeaderList headers = headerLines(request);
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) throw HttpTransportError(HttpTransportError::Kind::other, "libcurl handle unavailable");

  Received received{request.maxResponseBodyBytes};
  std::string noProxy = noProxyList();
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  check(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText));
  check(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L));
  check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
  check(curl_easy_setopt(handle, CURLOPT_NOPROXY, noProxy.c_str()));
  check(curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
  check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMilliseconds(request.timeoutSeconds)));
  check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  // A body whose announced length passes the cap is refused before any of it is received.
  check(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, maxFileSize(request.maxResponseBodyBytes)));
  check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody));
  check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received));
  check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader));
  check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received));

  bool sendsBody = request.body.has_value() || request.method == "POST";
  if (sendsBody) {
    // libcurl reads the body from the request itself during the transfer: no copy, so it must stay put until then.
    std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    check(curl_easy_setopt(handle, CURLOPT_POST, 1L));
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()));
  } else {
    check(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  }
  if (request.method != (sendsBody ? "POST" : "GET")) {
    check(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    throw HttpTransportError(HttpTransportError::Kind::other, "libcurl could not start the transfer");
  }
  // A stop request wakes the poll below at once instead of waiting for the next socket event.
  std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode status = curl_multi_perform(multi.get(), &running);
    if (status != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), handle);
      throw HttpTransportError(HttpTransportError::Kind::other, curl_multi_strerror(status));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (stop.stop_requested()) {
      curl_multi_remove_handle(multi.get(), handle);
      throw HttpTransportError(HttpTransportError::Kind::cancelled, "cancelled");
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(multi.get(), handle);
  if (received.bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    throw HttpTransportError(HttpTransportError::Kind::other,
                             "response body larger than " + std::to_string(request.maxResponseBodyBytes) + " bytes");
  }
  if (result != CURLE_OK) {
    std::string message = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    throw HttpTransportError(kindOf(result), message);
  }

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  HttpReply reply;
  reply.body = std::move(received.body);
  if (status > 0) reply.response = HttpResponse{static_cast<int>(status), std::move(received.headers)};
  return reply;
}

}  // namespace quelvaris
