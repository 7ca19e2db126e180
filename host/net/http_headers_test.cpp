// Header values from a server the host cannot trust: Content-Range decides
// where a resumed download goes on, and a trace must not show a secret.
#include "host/net/http_headers.h"

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

TEST(HttpHeadersTest, ContentRangeGivesItsFirstByteAndTotal) {
  struct Row {
    const char* value;
    int64_t first, total;
  };
  const Row rows[] = {
      {"bytes 0-99/100", 0, 100},
      {"bytes 4000-9999/10000", 4000, 10000},
      {"bytes 0-0/1", 0, 1},
      {"bytes 100-149/150", 100, 150},
      {"bytes 0-99/*", 0, -1},   // total unknown
      {"bytes */100", -1, 100},  // a 416's "what there is"
      {"bytes */*", -1, -1},
      {"bytes 5-3/10", -1, 10},        // ends before it starts
      {"bytes 100-199/150", -1, 150},  // past the total
      {"bytes 100-150/150", -1, 150},  // its last byte is the total
      {"bytes 0-99/0", -1, 0},
      {"bytes 999999999999999999-999999999999999999/*", 999999999999999999, -1},
      {"bytes 0-99/1000000000000000000000", 0, -1},  // a total too large to be one
      {"bytes 1000000000000000000000-5/10", -1, 10},
      {"bytes 0-1000000000000000000000/10", -1, 10},
      {"bytes -99/100", -1, 100},  // missing parts
      {"bytes 0-/100", -1, 100},
      {"bytes 0-99/", 0, -1},
      {"bytes 0-99", -1, -1},
      {"bytes 099/100", -1, 100},
      {"bytes -5-3/10", -1, 10},
      {"bytes +5-9/10", -1, 10},
      {"bytes 0x10-20/30", -1, 30},
      {"bytes  0-99/100", -1, 100},
      {"items 0-99/100", -1, -1},
      {"bytes", -1, -1},
      {"", -1, -1},
      {"junk", -1, -1},
  };
  for (const Row& row : rows) {
    int64_t first = 7, total = 7;
    ParseContentRange(row.value, first, total);
    EXPECT_EQ(first, row.first) << row.value;
    EXPECT_EQ(total, row.total) << row.value;
  }
}

TEST(HttpHeadersTest, RetryAfterGivesSecondsOrADateFromNow) {
  const struct {
    const char* value;
    double seconds;
  } rows[] = {
      {"1", 1}, {"120", 120}, {"0", 0}, {"Wed, 21 Oct 2015 07:28:00 GMT", 0},  // past: at once
      {"", -1}, {"-5", -1}, {"1.5", -1}, {"soon", -1}, {"99999999999999999999", -1},
  };
  for (const auto& row : rows) EXPECT_EQ(RetryAfterSeconds(row.value), row.seconds) << row.value;
  const double ahead = RetryAfterSeconds("Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_TRUE(ahead > 1e9 || ahead == -1) << ahead;  // far ahead, or past what time_t holds
}

TEST(HttpHeadersTest, TraceMasksCookieValuesAndCredentials) {
  struct Row {
    const char* line;
    const char* shown;
  };
  const Row rows[] = {
      {"Cookie: sid=s3ss10n", "Cookie: sid=***"},
      {"Cookie: a=1; b=2", "Cookie: a=***; b=***"},
      {"Cookie: a=1;b=2", "Cookie: a=***;b=***"},
      {"COOKIE: a=1", "COOKIE: a=***"},
      {"Cookie: a=", "Cookie: a=***"},
      {"Cookie:", "Cookie:"},
      {"Set-Cookie: sid=s3ss10n; Path=/", "Set-Cookie: sid=***; Path=/"},
      {"set-cookie: sid=x; Path=/; Domain=a.example; HttpOnly",
       "set-cookie: sid=***; Path=/; Domain=a.example; HttpOnly"},
      {"Set-Cookie: =token; Path=/", "Set-Cookie: =***; Path=/"},
      {"Set-Cookie: a=1, b=2", "Set-Cookie: a=***"},
      {"Set-Cookie: a=\"x=y\"; Secure", "Set-Cookie: a=***; Secure"},
      {"Set-Cookie: s3cr3ttoken", "Set-Cookie: ***"},  // a value without a name
      {"Set-Cookie:  s3cr3ttoken; Path=/", "Set-Cookie:  ***; Path=/"},
      {"Cookie: a=1; bare; b=2", "Cookie: a=***; ***; b=***"},
      {"Cookie: bare", "Cookie: ***"},
      {"Cookie: a=1; ", "Cookie: a=***; "},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
      {"authorization:Basic abc", "authorization: Basic ***"},
      {"Authorization: Digest username=\"u\", response=\"abc\"", "Authorization: Digest ***"},
      {"Authorization: secret", "Authorization: ***"},
      {"Authorization: Basic\tsecret", "Authorization: ***"},
      {"Authorization:", "Authorization: ***"},
      {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic ***"},
      {"Cookies: a=1", "Cookies: a=1"},  // another header
      {"X-Cookie: a=1", "X-Cookie: a=1"},
      {"Location: /next?sid=1", "Location: /next?sid=1"},
      {"WWW-Authenticate: Basic realm=\"files\"", "WWW-Authenticate: Basic realm=\"files\""},
  };
  for (const Row& row : rows) EXPECT_EQ(MaskedHeaderLine(row.line), row.shown) << row.line;
}

TEST(HttpHeadersTest, TraceMasksPasswordsInUrls) {
  struct Row {
    const char* text;
    const char* shown;
  };
  const Row rows[] = {
      {"GET http://alice:s3cret@host/f/1", "GET http://alice:***@host/f/1"},
      {"redirect 1 to https://bob:pw@[::1]:8080/x?y=1",
       "redirect 1 to https://bob:***@[::1]:8080/x?y=1"},
      {"< Location: //carol:pw@host/", "< Location: //carol:***@host/"},
      {"http://a:b@c@host/", "http://a:***@host/"},
      {"http://u:p%40x@h", "http://u:***@h"},
      {"http://u:@h/", "http://u:***@h/"},
      {"http://u:p@h1/ then http://v:q@h2/", "http://u:***@h1/ then http://v:***@h2/"},
      {"from http://h/p?next=http://u:p@x/ after", "from http://h/p?next=http://u:***@x/ after"},
      {"http://alice@host/", "http://alice@host/"},  // no password
      {"http://[::1]:80/p", "http://[::1]:80/p"},
      {"http://h/a//b:c/@d", "http://h/a//b:c/@d"},
      {"http:///x", "http:///x"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(MaskedUrlPasswords(row.text), row.shown) << row.text;
}

}  // namespace
}  // namespace velmora::host
