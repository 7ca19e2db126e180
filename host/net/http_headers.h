// Header lines as they go over the wire ("Name: value", no line end): the
// one matcher of names, the checks of a user's --header, what a trace masks,
// and the values the host reads (Content-Range).
#ifndef VELMORA_HOST_NET_HTTP_HEADERS_H_
#define VELMORA_HOST_NET_HTTP_HEADERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::host {

// True when line is a header called name (given in lower case; the line's
// name in any case); value then gets its value without surrounding blanks.
bool HeaderIs(std::string_view line, std::string_view name, std::string_view* value = nullptr);

// The value of the last header called name (lower case) among lines; empty
// when there is none.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name);

// Checks one --header value; why says what is wrong.
bool IsHeaderLine(const std::string& line, std::string& why);

// line with cookie values and credentials as "***", for a trace someone may
// paste: Cookie (every pair), Set-Cookie (its pair, the attributes stay; a
// pair without "=" is a value, as browsers read it), Authorization and
// Proxy-Authorization (the scheme stays).
std::string MaskedHeaderLine(const std::string& line);

// text with the password of every URL in it masked as "***", for a trace
// someone may paste: "http://alice:s3cret@host/" shows "http://alice:***@host/".
std::string MaskedUrlPasswords(std::string_view text);

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL": first (-1 for "*", or a
// range that is malformed, ends before it starts or past TOTAL) and total
// (-1 for "*" or a malformed one).
void ParseContentRange(std::string_view value, int64_t& first, int64_t& total);

// The seconds a Retry-After value asks for (delta-seconds, or an HTTP date
// from now, 0 when it is past); -1 for a value that is neither.
double RetryAfterSeconds(std::string_view value);

// A whole number of at most 18 digits, or -1.
int64_t HeaderNumber(std::string_view text);

}  // namespace velmora::host

#endif  // VELMORA_HOST_NET_HTTP_HEADERS_H_
