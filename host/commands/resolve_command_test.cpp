// velmora-host resolve as a user runs it: a child process talking HTTP to a
// test site on 127.0.0.1 that records what it received.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "testing/host_process.h"
#include "testing/json_schema.h"
#include "testing/test_site.h"

namespace {

using namespace velmora::testing;

TEST(ResolveCommandTest, PostsTheFormAsTheSiteExpects) {
  TestSite site;
  site.pages["/f/42"] = "REDIRECT /files/42/page.html";
  site.pages["/files/42/page.html"] =
      FormPage("../dl.php",
               "<INPUT TYPE=\"hidden\" NAME=\"op\" VALUE=\"download2\">\n"
               "<INPUT TYPE=\"hidden\" NAME=\"id\" VALUE=\"42\">\n"
               "<INPUT TYPE=\"hidden\" NAME=\"fname\" VALUE=\"\xEE\xF2 a&b=c.zip\">\n"
               "<INPUT TYPE=\"hidden\" NAME=\"rand\" VALUE=\"\">\n"
               "<INPUT TYPE=\"submit\" NAME=\"method_free\" VALUE=\"Free Download\">\n"
               "<INPUT TYPE=\"submit\" NAME=\"method_premium\" VALUE=\"Premium\">\n");
  site.answers["/files/dl.php"] = kLinkAnswer;
  site.Start();

  const ProcessRun run = RunHost({"resolve", site.Url("/f/42")});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kLink) + "\n");
  EXPECT_EQ(run.err, "");

  const std::vector<Received> posts = site.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/files/dl.php");  // relative to the page after the redirect
  EXPECT_EQ(posts[0].body,
            "op=download2&id=42&fname=%EE%F2%20a%26b%3Dc.zip&rand=&method_free=Free%20Download");
  EXPECT_EQ(posts[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(posts[0].cookie, "sid=s3ss10n");
  EXPECT_NE(posts[0].userAgent.find("Mozilla/5.0"), std::string::npos);
}

TEST(ResolveCommandTest, ResolvesTheFormActionAgainstThePage) {
  struct Row {
    std::string action;
    std::string postedTo;
  };
  const Row rows[] = {
      {"", "/files/7/page.html"},  // empty: the page itself, after redirects
      {"go", "/files/7/go"},
      {"/top/dl", "/top/dl"},
      {"../../up", "/up"},
      {"?step=2", "/files/7/page.html"},
      {"http://127.0.0.1:{PORT}/abs", "/abs"},
  };
  for (const Row& row : rows) {
    TestSite site;
    site.pages["/f/7"] = "REDIRECT /files/7/page.html";
    site.pages["/files/7/page.html"] = FormPage(row.action, "<INPUT NAME=\"id\" VALUE=\"7\">\n");
    site.answers[row.postedTo] = kLinkAnswer;
    site.Start();
    const ProcessRun run = RunHost({"resolve", site.Url("/f/7")});
    EXPECT_EQ(run.code, 0) << row.action << ": " << run.err;
    const std::vector<Received> posts = site.posts();
    ASSERT_EQ(posts.size(), 1u) << row.action;
    EXPECT_EQ(posts[0].target, row.postedTo) << row.action;
    EXPECT_EQ(posts[0].body, "id=7") << row.action;
  }
}

TEST(ResolveCommandTest, ResultKindsGiveTheirExitCodes) {
  struct Row {
    std::string answer;
    int code;
    std::string out;
    std::string message;
  };
  const Row rows[] = {
      {kLinkAnswer, 0, std::string(kLink) + "\n", ""},
      {"<P>Please wait 60 seconds.</P>", 1, "", "no download link found for"},
      {"<p><b>Invalid download link</b></p>", 2, "", "reports the link"},
      {"<p>Fehlerhafter Downloadlink</p>", 3, "", "as faulty"},
  };
  for (const Row& row : rows) {
    TestSite site;
    site.pages["/f/1"] = FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
    site.answers["/dl"] = row.answer;
    site.Start();
    const ProcessRun run = RunHost({"resolve", site.Url("/f/1")});
    EXPECT_EQ(run.code, row.code) << row.answer;
    EXPECT_EQ(run.out, row.out) << row.answer;
    if (row.code != 0) {
      EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(site.Url("/f/1")), std::string::npos) << run.err;
    }
  }
}

TEST(ResolveCommandTest, TransferFailuresGiveExitCodeFour) {
  struct Row {
    std::string what;
    std::string url;  // a path on the site, or a whole URL
    std::vector<std::string> options;
    std::string reason;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/f/1";
  const Row rows[] = {
      {"unresolvable host", "http://files.velmora.invalid/f/1", {}, "Could not resolve host"},
      {"refused connection", refused, {}, "127.0.0.1"},
      {"status 404", "/missing", {}, "HTTP status 404"},
      {"status 500 on the POST", "/f/500", {}, "HTTP status 500"},
      {"timeout", "/slow", {"--timeout", "1"}, "timed out"},
      {"page over the cap", "/big", {"--max-page-bytes", "1000"}, "larger than the limit of 1000"},
      {"redirect loop", "/loop", {}, "Maximum (10) redirects"},
  };
  for (const Row& row : rows) {
    TestSite site;
    site.pages["/f/500"] = FormPage("/dl500", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
    site.answers["/dl500"] = "STATUS 500";
    site.pages["/slow"] = "SLEEP";
    site.pages["/big"] = "BIG";
    site.pages["/loop"] = "REDIRECT /loop";
    site.Start();
    const std::string url = row.url[0] == '/' ? site.Url(row.url) : row.url;
    std::vector<std::string> args = {"resolve", "--connect-timeout", "5"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(url);
    const auto started = std::chrono::steady_clock::now();
    const ProcessRun run = RunHost(args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << row.what;
    EXPECT_EQ(run.code, 4) << row.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << row.what;
    EXPECT_NE(run.err.find(url), std::string::npos) << row.what << ": " << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << row.what << ": " << run.err;
  }
}

TEST(ResolveCommandTest, SeveralLinksFromStdinPrintOneLineEach) {
  TestSite site;
  site.pages["/f/ok"] = FormPage("/dl-ok", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  site.answers["/dl-ok"] = kLinkAnswer;
  site.pages["/f/gone"] = FormPage("/dl-gone", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
  site.answers["/dl-gone"] = "<b>Invalid download link</b></p>";
  site.Start();
  const std::string input = site.Url("/f/ok") + "\r\n\n  " + site.Url("/f/gone") + "\n";
  const ProcessRun run = RunHost({"resolve", "-"}, {.input = input});
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_EQ(run.out,
            site.Url("/f/ok") + "\t" + kLink + "\n" + site.Url("/f/gone") + "\tinvalid link\n");
  EXPECT_NE(run.err.find("1 of 2 links"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar without a terminal";
}

TEST(ResolveCommandTest, DebugLogsDecodedAndDumpsTheAnswer) {
  TestSite site;
  site.pages["/f/1"] = FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  site.answers["/dl"] = kLinkAnswer;
  site.Start();
  ScratchDir dumps;
  const fs::path dir = dumps.path() / "dumps";  // made when missing
  const ProcessRun run =
      RunHost({"resolve", "--debug", "--trace", "--dump-dir", dir.string(), site.Url("/f/1")});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "Dornix.html"), kLinkAnswer);
  EXPECT_NE(run.err.find("Ссылка для POST: /dl"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Параметры POST:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[trace] POST " + site.Url("/dl")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("body (4 bytes): id=1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("status 200"), std::string::npos) << run.err;
}

TEST(ResolveCommandTest, NoSiteByteReachesTheOutputRaw) {
  struct Row {
    std::string what;
    std::string page;    // of /f/1; its form posts to /dl
    std::string answer;  // of /dl
    int code;
    std::string result;  // the RESULT column for /f/1
  };
  const std::string form = FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  const Row rows[] = {
      {"a link forging lines and escapes", form,
       "Your download link: <A "
       "HREF=\"http://dl.example/a\r\nhttp://forged.example/\tx\x1b[2J\x07\x9b\">",
       0, "http://dl.example/a%0D%0Ahttp://forged.example/%09x%1B[2J%07%9B"},
      {"a file: link", form, "Your download link: <A HREF=\"file:///etc/shadow\">", 6, "bad link"},
      {"a relative link", form, "Your download link: <A HREF=\"get/1\">", 6, "bad link"},
      {"an action with escapes",
       FormPage("ftp://\x1b[31mx", "<INPUT NAME=\"a\" VALUE=\"\x1b]0;t\x07\">\n"), kLinkAnswer, 4,
       "transfer error"},
      {"headers with escapes", "HEADER X-Evil: \x1b]0;owned\x07\n" + form, kLinkAnswer, 0, kLink},
      {"a redirect with escapes", "REDIRECT /next\x1b[2J", kLinkAnswer, 4, "transfer error"},
  };
  for (const Row& row : rows) {
    TestSite site;
    site.pages["/f/1"] = row.page;
    site.answers["/dl"] = row.answer;
    site.pages["/f/2"] = FormPage("/dl2", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
    site.answers["/dl2"] = kLinkAnswer;
    site.Start();
    ScratchDir scratch;
    const std::string rec = (scratch.path() / "rec").string();
    const std::string input = site.Url("/f/1") + "\n" + site.Url("/f/2") + "\n";
    const ProcessRun run = RunHost({"resolve", "--debug", "--trace", "--dump-dir",
                                    (scratch.path() / "d").string(), "--record", rec, "-"},
                                   {.input = input});
    EXPECT_EQ(run.code, std::max(row.code, 0)) << row.what << ": " << run.err;
    EXPECT_EQ(run.out,
              site.Url("/f/1") + "\t" + row.result + "\n" + site.Url("/f/2") + "\t" + kLink + "\n")
        << row.what;
    EXPECT_EQ(PrintableFault(run.err), "") << row.what << ": " << run.err;
    const ProcessRun replayed = RunHost(
        {"replay", "--trace", "--debug", "--dump-dir", (scratch.path() / "d2").string(), rec});
    EXPECT_EQ(replayed.out, run.out) << row.what << ": " << replayed.err;
    EXPECT_EQ(PrintableFault(replayed.err), "") << row.what << ": " << replayed.err;
  }
}

TEST(ResolveCommandTest, FailedWritesGiveTheirExitCodes) {
  struct Row {
    std::string what;
    std::function<void(const fs::path& dumps, const fs::path& scratch)> prepare;
    std::string stdoutPath;
    int code;
    std::string message;
  };
  const Row rows[] = {
      {"the dump file is a folder",
       [](const fs::path& dumps, const fs::path&) {
         fs::create_directories(dumps / "Dornix.html");
       },
       "", 73, "cannot write the debug dump"},
      {"the dump file links elsewhere",
       [](const fs::path& dumps, const fs::path& scratch) {
         fs::create_directories(dumps);
         fs::create_symlink(scratch / "victim", dumps / "Dornix.html");
       },
       "", 73, "is a symbolic link"},
      {"stdout is full", [](const fs::path&, const fs::path&) {}, "/dev/full", 74,
       "cannot write standard output"},
  };
  TestSite site;
  site.pages["/f/1"] = FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  site.answers["/dl"] = kLinkAnswer;
  site.Start();
  for (const Row& row : rows) {
    ScratchDir scratch;
    const fs::path dumps = scratch.path() / "dumps";
    WriteFile(scratch.path() / "victim", "precious");
    row.prepare(dumps, scratch.path());
    const ProcessRun run =
        RunHost({"resolve", "--debug", "--dump-dir", dumps.string(), site.Url("/f/1")},
                {.stdoutPath = row.stdoutPath});
    EXPECT_EQ(run.code, row.code) << row.what << ": " << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.what << ": " << run.err;
    EXPECT_EQ(ReadFile(scratch.path() / "victim"), "precious") << row.what;
  }
}

TEST(ResolveCommandTest, ABatchIsABatchWhateverItsLength) {
  TestSite site;
  site.pages["/f/ok"] = FormPage("/dl-ok", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  site.answers["/dl-ok"] = kLinkAnswer;
  site.pages["/f/two"] = FormPage("/dl-two", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
  site.answers["/dl-two"] = "<P>Please wait.</P>";
  site.Start();
  ScratchDir scratch;
  const std::string list = "# my links\n\n  " + site.Url("/f/ok") + " \r\nmailto:x@y.example\n";
  WriteFile(scratch.path() / "list", list);
  const std::string listPath = (scratch.path() / "list").string();
  const std::string bomPath = (scratch.path() / "bom").string();
  WriteFile(bomPath, "\xEF\xBB\xBF# saved by Notepad\r\n" + site.Url("/f/ok") + "\r\n");
  struct Row {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;
    std::string message;  // on stderr
  };
  const std::string ok = site.Url("/f/ok") + "\t" + kLink + "\n";
  const std::string two = site.Url("/f/two") + "\tno link\n";
  const std::string badLine = "mailto:x@y.example\tbad URL\n";
  const std::string lineFour = "line 4: \"mailto:x@y.example\" is not an http or https URL";
  // clang-format off
  const Row rows[] = {
      {{"resolve", "-"}, list, 64, ok + badLine, lineFour},
      {{"resolve", "-a", listPath}, "", 64, ok + badLine, lineFour},
      {{"resolve", "--batch-file", "-"}, site.Url("/f/ok") + "\n", 0, ok, ""},
      {{"resolve", "-a", (scratch.path() / "none").string()}, "", 66, "", "cannot read"},
      // An option takes one value; the URL after it is a URL.
      {{"resolve", "--header", "X-Test: 1", site.Url("/f/ok")}, "", 0, std::string(kLink) + "\n", ""},
      {{"resolve", "-a", listPath, "--header", "X-Test: 1", site.Url("/f/two")}, "", 64,
       two + ok + badLine, lineFour},
      {{"resolve", "-a", listPath, site.Url("/f/two")}, "", 64, two + ok + badLine, lineFour},
      // A UTF-8 byte-order mark starts a batch input, file or stdin, and no line.
      {{"resolve", "-a", bomPath}, "", 0, ok, ""},
      {{"resolve", "-a", bomPath, "-"}, "\xEF\xBB\xBF" + site.Url("/f/two") + "\n", 1, two + ok, ""},
      // A line is checked, fetched and reported whole: a NUL or a control is no URL.
      {{"resolve", "-"}, site.Url("/f/ok") + std::string("\0x\n", 3) + site.Url("/f/ok") + "\x01\n",
       64, site.Url("/f/ok") + "%00x\tbad URL\n" + site.Url("/f/ok") + "%01\tbad URL\n",
       "line 1: \"" + site.Url("/f/ok") + "\\x00x\" is not an http or https URL (the URL holds a NUL"},
  };
  // clang-format on
  for (const Row& row : rows) {
    const ProcessRun run = RunHost(row.args, {.input = row.input});
    EXPECT_EQ(run.code, row.code) << row.args.back() << ": " << run.err;
    EXPECT_EQ(run.out, row.out) << row.args.back();
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.args.back() << ": " << run.err;
  }
  // With --debug each link of a batch dumps to its own file.
  const fs::path dumps = scratch.path() / "dumps";
  const ProcessRun debug = RunHost({"resolve", "--debug", "--dump-dir", dumps.string(), "-"},
                                   {.input = site.Url("/f/ok") + "\n" + site.Url("/f/two") + "\n"});
  EXPECT_EQ(ReadFile(dumps / "001-Dornix.html"), kLinkAnswer) << debug.err;
  EXPECT_EQ(ReadFile(dumps / "002-Dornix.html"), "<P>Please wait.</P>") << debug.err;
  EXPECT_NE(debug.err.find("saved to " + (dumps / "002-Dornix.html").string()), std::string::npos)
      << debug.err;
}

// A long batch loads the plugin afresh now and then (every 3 links here):
// every link still gets its own link, its dump and its recording.
TEST(ResolveCommandTest, ALongBatchOutlivesPluginReloads) {
  TestSite site;
  constexpr int kLinks = 10;
  std::string input, out;
  for (int i = 0; i < kLinks; ++i) {
    const std::string n = std::to_string(i);
    site.pages["/f/" + n] = FormPage("/dl-" + n, "<INPUT NAME=\"id\" VALUE=\"" + n + "\">\n");
    site.answers["/dl-" + n] =
        "<P>Your download link:</P>\n<A HREF=\"http://dl.files.example/" + n + ".zip\">go</A>\n";
  }
  site.Start();
  for (int i = 0; i < kLinks; ++i) {
    const std::string n = std::to_string(i);
    input += site.Url("/f/" + n) + "\n";
    out += site.Url("/f/" + n) + "\thttp://dl.files.example/" + n + ".zip\n";
  }
  for (const char* jobs : {"1", "3"}) {
    ScratchDir scratch;
    const fs::path dumps = scratch.path() / "dumps", rec = scratch.path() / "rec";
    const ProcessRun run =
        RunHost({"resolve", "--jobs", jobs, "--trace", "--debug", "--dump-dir", dumps.string(),
                 "--record", rec.string(), "-"},
                {.input = input, .environment = {"VELMORA_PLUGIN_RELOAD_EVERY=3"}});
    EXPECT_EQ(run.code, 0) << jobs << ": " << run.err;
    EXPECT_EQ(run.out, out) << jobs;
    for (const char* after : {"afresh after 3 links", "afresh after 6 links", "after 9 links"}) {
      EXPECT_NE(run.err.find(after), std::string::npos) << jobs << ": " << after;
    }
    EXPECT_EQ(ReadFile(dumps / "010-Dornix.html"), site.answers["/dl-9"]) << jobs;
    const ProcessRun replayed = RunHost({"replay", "--jobs", jobs, rec.string()},
                                        {.environment = {"VELMORA_PLUGIN_RELOAD_EVERY=4"}});
    EXPECT_EQ(replayed.code, 0) << jobs << ": " << replayed.err;
    EXPECT_EQ(replayed.out, out) << jobs;
  }
  for (const Received& post : site.posts()) EXPECT_EQ(post.cookie, "sid=s3ss10n");
}

TEST(ResolveCommandTest, JsonLinesFollowTheDocumentedSchema) {
  TestSite site;
  site.pages["/f/ok"] = "REDIRECT /f/ok2";
  site.pages["/f/ok2"] = FormPage("/dl-ok", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  site.answers["/dl-ok"] = kLinkAnswer;
  site.pages["/f/gone"] = FormPage("/dl-gone", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
  site.answers["/dl-gone"] = "<b>Invalid download link</b></p>";
  site.pages["/f/file"] = FormPage("/dl-file", "<INPUT NAME=\"id\" VALUE=\"3\">\n");
  site.answers["/dl-file"] = "Your download link: <A HREF=\"file:///etc/shadow\x1b\">";
  site.Start();
  ScratchDir scratch;
  const fs::path dumps = scratch.path() / "d";
  const std::string input = site.Url("/f/ok") + "\n" + site.Url("/f/gone") + "\nnot a url\n" +
                            site.Url("/missing") + "\n" + site.Url("/f/file") + "\n";
  const ProcessRun run = RunHost(
      {"resolve", "--json", "--debug", "--dump-dir", dumps.string(), "-"}, {.input = input});
  EXPECT_EQ(run.code, 64) << run.err;
  const nlohmann::json schema = SchemaInReadme(ReadFile(VELMORA_HOST_README), "### JSON output");
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(run.out.substr(start, end - start)));
    EXPECT_EQ(
        velmora::testing::SchemaFault(schema, lines.back(), "line " + std::to_string(lines.size())),
        "");
  }
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(PrintableFault(run.out), "");
  const char* outcomes[] = {"link", "notfound", "bad-url", "transfer-error", "bad-link"};
  const int codes[] = {0, 2, 64, 4, 6};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["outcome"], outcomes[i]) << lines[i];
    EXPECT_EQ(lines[i]["exit_code"], codes[i]) << lines[i];
    EXPECT_EQ(lines[i]["line"], i + 1 + (i >= 3 ? 0 : 0)) << lines[i];
  }
  EXPECT_EQ(lines[0]["link"], kLink);
  EXPECT_EQ(lines[0]["exchanges"][0]["redirects"], 1);
  EXPECT_EQ(lines[0]["exchanges"][1]["method"], "POST");
  EXPECT_EQ(lines[4]["link"], "file:///etc/shadow%1B");
  // Each link of a batch has its own dump file, named in its report.
  EXPECT_EQ(lines[0]["dump"], (dumps / "001-Dornix.html").string());
  EXPECT_EQ(ReadFile(dumps / "001-Dornix.html"), kLinkAnswer);
  EXPECT_NE(ReadFile(dumps / "005-Dornix.html").find("file:///etc/shadow"), std::string::npos);
  EXPECT_NE(run.err.find("answer page saved to " + (dumps / "005-Dornix.html").string()),
            std::string::npos)
      << run.err;
}

TEST(ResolveCommandTest, TraceSaysWhatWentOverTheWire) {
  struct Row {
    std::string what;
    std::string userinfo;  // in the URL of /p
    std::string page;      // of /p
    std::vector<std::string> options;
    int code;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string form = FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  const std::string toBob = "REDIRECT http://bob:pw2@127.0.0.1:{PORT}/p3";
  // clang-format off
  const Row rows[] = {
      {"gzip", "", "GZIP", {}, 1, {"received 40 bytes (5000 after decoding)", "< Content-Encoding: gzip"}, {}},
      {"a refused redirect", "", "REDIRECT file:///etc/passwd", {}, 4,
       {"the redirect to file:///etc/passwd was not followed"}, {"from file:", "no download link"}},
      {"a 302 without Location", "", "NOLOCATION", {}, 4, {"HTTP status 302 but named no Location"},
       {"no download link"}},
      {"cookies masked", "", form, {}, 0, {"< Set-Cookie: sid=***; Path=/", "> Cookie: sid=***"},
       {"s3ss10n"}},
      {"cookies shown", "", form, {"--trace-cookies"}, 0, {"> Cookie: sid=s3ss10n"}, {}},
      {"headers of each hop", "", "REDIRECT /p2", {}, 1,
       {"> GET /p HTTP/1.1", "< Location: /p2", "redirect 1 to ", "> GET /p2 HTTP/1.1"}, {}},
      {"passwords in URLs masked", "alice:s3cret@", toBob, {}, 0,
       {"GET http://alice:***@127.0.0.1:", "< Location: http://bob:***@127.0.0.1:",
        "redirect 1 to http://bob:***@127.0.0.1:", "POST http://bob:***@127.0.0.1:",
        "> Authorization: Basic ***"},
       {"s3cret", "pw2"}},
      {"passwords in URLs shown", "alice:s3cret@", toBob, {"--trace-cookies"}, 0,
       {"GET http://alice:s3cret@127.0.0.1:", "POST http://bob:pw2@127.0.0.1:"}, {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    TestSite site;
    site.pages["/p"] = row.page;
    site.pages["/p2"] = "<P>nothing</P>";
    site.pages["/p3"] = form;
    site.answers["/dl"] = kLinkAnswer;
    site.Start();
    std::vector<std::string> args = {"resolve", "--trace"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("http://" + row.userinfo + site.Url("/p").substr(7));
    const ProcessRun run = RunHost(args);
    EXPECT_EQ(run.code, row.code) << row.what << ": " << run.err;
    for (const std::string& text : row.present) {
      EXPECT_NE(run.err.find(text), std::string::npos) << row.what << ": " << text << "\n"
                                                       << run.err;
    }
    for (const std::string& text : row.absent) {
      EXPECT_EQ(run.err.find(text), std::string::npos) << row.what << ": " << text << "\n"
                                                       << run.err;
    }
  }
  // --dump-dir alone turns the dump on rather than being ignored.
  TestSite site;
  site.pages["/p"] = form;
  site.answers["/dl"] = kLinkAnswer;
  site.Start();
  ScratchDir dumps;
  EXPECT_EQ(RunHost({"resolve", "--dump-dir", dumps.path().string(), site.Url("/p")}).code, 0);
  EXPECT_EQ(ReadFile(dumps.path() / "Dornix.html"), kLinkAnswer);
}

TEST(ResolveCommandTest, NetworkOptionsReachTheSite) {
  struct Row {
    std::string what;
    std::string page;  // of /p; its form posts to /dl
    std::vector<std::string> options;
    int code;
    size_t gets;  // requests of /p
    std::string message;
  };
  const std::string form = FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  // clang-format off
  const Row rows[] = {
      {"a 503, then the page", "TURNS STATUS 503\n--next--\n" + form, {"--retries", "2"}, 0, 2, ""},
      {"a 503 without retries", "TURNS STATUS 503\n--next--\n" + form, {}, 4, 1, "status 503"},
      {"a 404 is not retried", "STATUS 404", {"--retries", "3"}, 4, 1, "status 404"},
      {"a deadline for the link", "SLEEP", {"--deadline", "1", "--retries", "5"}, 4, 1,
       "the deadline of 1 seconds for this link passed"},
  };
  // clang-format on
  for (const Row& row : rows) {
    TestSite site;
    site.pages["/p"] = row.page;
    site.answers["/dl"] = kLinkAnswer;
    site.Start();
    std::vector<std::string> args = {"resolve"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(site.Url("/p"));
    const auto started = std::chrono::steady_clock::now();
    const ProcessRun run = RunHost(args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << row.what;
    EXPECT_EQ(run.code, row.code) << row.what << ": " << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.what << ": " << run.err;
    size_t gets = 0;
    for (const Received& request : site.received()) gets += request.target == "/p";
    EXPECT_EQ(gets, row.gets) << row.what;
  }

  // Identity, extra headers and a cookie file that is read and written.
  TestSite site;
  site.pages["/p"] = form;
  site.answers["/dl"] = kLinkAnswer;
  site.Start();
  ScratchDir scratch;
  const fs::path cookies = scratch.path() / "cookies.txt";
  WriteFile(cookies, "127.0.0.1\tFALSE\t/\tFALSE\t0\tmine\tkept\n");
  const ProcessRun run = RunHost({"resolve", "--user-agent", "VelmoraTest/1", "--cookies",
                                  cookies.string(), "--header", "X-Test: hello", site.Url("/p")});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::vector<Received> received = site.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].userAgent, "VelmoraTest/1");
  EXPECT_EQ(received[1].testHeader, "hello");
  EXPECT_NE(received[0].cookie.find("mine=kept"), std::string::npos);
  EXPECT_NE(ReadFile(cookies).find("sid\ts3ss10n"), std::string::npos) << ReadFile(cookies);
  EXPECT_EQ(RunHost({"resolve", "--header", "X-Bad\r\nInjected: 1", site.Url("/p")}).code, 64);

  // A proxy gets the request for a name nobody here resolves.
  const ProcessRun proxied =
      RunHost({"resolve", "--proxy", site.Url(""), "http://files.velmora.test/p"});
  EXPECT_EQ(proxied.code, 4) << proxied.err;  // the "proxy" knows no such page
  bool sawProxied = false;
  for (const Received& request : site.received()) {
    sawProxied |= request.target.find("/p") != std::string::npos && request.method == "GET" &&
                  proxied.err.find("404") != std::string::npos;
  }
  EXPECT_TRUE(sawProxied) << proxied.err;

  // Loopback never goes through the proxy, however it is written; the user's
  // own no_proxy stays. The site listens on 127.0.0.1 alone: forms naming
  // another address fail, without the proxy seeing them either.
  TestSite proxy;
  proxy.Start();
  const std::string port = site.Url("").substr(site.Url("").rfind(':') + 1);
  struct LoopbackRow {
    std::string host;
    int code;
    std::vector<std::string> environment;
  };
  const LoopbackRow loopback[] = {
      {"127.0.0.1", 0, {}},          {"127.1", 0, {}},
      {"2130706433", 0, {}},         {"0x7f000001", 0, {}},
      {"[::ffff:127.0.0.1]", 0, {}}, {"[::ffff:7f00:1]", 0, {}},
      {"[::FFFF:7F00:1]", 0, {}},    {"[0:0:0:0:0:ffff:7f00:1]", 0, {}},
      {"localhost", 0, {}},          {"x.localhost", 0, {}},
      {"X.LOCALHOST", 0, {}},        {"127.0.0.2", 4, {}},
      {"[::ffff:127.0.0.2]", 4, {}}, {"[::1]", 4, {}},
      {"LOCALHOST.", 4, {}},         {"files.velmora.test", 4, {"no_proxy=velmora.test"}},
  };
  for (const LoopbackRow& row : loopback) {
    const ProcessRun direct =
        RunHost({"resolve", "--proxy", proxy.Url(""), "http://" + row.host + ":" + port + "/p"},
                {.environment = row.environment});
    EXPECT_EQ(direct.code, row.code) << row.host << ": " << direct.err;
    EXPECT_EQ(proxy.received().size(), 0u) << row.host;
  }
}

TEST(ResolveCommandTest, ARetryAfterHoldsEveryJob) {
  TestSite site;
  // The first link's page asks to wait a second; the others take 300 ms
  // each, so their POSTs would come while the first one waits.
  site.pages["/f/0"] = "TURNS HEADER Retry-After: 1\nSTATUS 429\n--next--\n" +
                       FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"0\">\n");
  for (int i = 1; i < 4; ++i) {
    site.pages["/f/" + std::to_string(i)] =
        "DELAY 300\n" + FormPage("/dl", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  }
  site.answers["/dl"] = kLinkAnswer;
  site.Start();
  std::string input;
  for (int i = 0; i < 4; ++i) input += site.Url("/f/" + std::to_string(i)) + "\n";
  const ProcessRun run =
      RunHost({"resolve", "--jobs", "4", "--retries", "2", "--trace", "-"}, {.input = input});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("waiting 1 s before try 2: the server answered 429 with Retry-After 1 s"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("another job was told to wait (HTTP status 429)"), std::string::npos)
      << run.err;
  const std::vector<Received> received = site.received();
  std::chrono::steady_clock::time_point told{};
  for (const Received& request : received) {
    if (request.target == "/f/0" && told == std::chrono::steady_clock::time_point{}) {
      told = request.at;
    }
  }
  size_t early = 0;
  for (const Received& request : received) {
    const auto after = request.at - told;
    early += after > std::chrono::milliseconds(150) && after < std::chrono::milliseconds(900);
  }
  EXPECT_EQ(early, 0u) << "requests came while the site had asked to wait";
  EXPECT_EQ(site.posts().size(), 4u);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LinkLines(const std::string& text) {
  std::vector<std::string> links;
  for (const std::string& line : Lines(text)) {
    if (line[0] != '#') links.push_back(line);
  }
  return links;
}

// Each line starts as expected says.
void ExpectLinesStartWith(const std::string& text, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), expected.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << "line " << i + 1;
  }
}

// --failed-to writes the links that failed, each after why, in input order,
// as a batch file: -a FILE asks the site for exactly those again.
TEST(ResolveCommandTest, FailedLinksComeBackAsABatch) {
  TestSite site;
  site.pages["/f/ok"] = FormPage("/dl-ok", "<INPUT NAME=\"id\" VALUE=\"1\">\n");
  site.answers["/dl-ok"] = kLinkAnswer;
  site.pages["/f/gone"] = FormPage("/dl-gone", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
  site.answers["/dl-gone"] = "<b>Invalid download link</b></p>";
  site.Start();
  ScratchDir scratch;
  const std::string ok = site.Url("/f/ok"), gone = site.Url("/f/gone"),
                    missing = site.Url("/missing");
  const fs::path list = scratch.path() / "list", failed = scratch.path() / "failed.txt";
  WriteFile(list,
            ok + "\n" + gone + "\nnot a url\n" + missing + "\n" + ok + "\nhttp://a\x01" + "b\n");
  const ProcessRun run = RunHost({"resolve", "-a", list.string(), "--failed-to", failed.string()});
  EXPECT_EQ(run.code, 64) << run.err;
  const std::string text = ReadFile(failed);
  ExpectLinesStartWith(
      text, {"# The links of a velmora-host run that did not succeed",
             "# invalid link: the site reports the link " + gone + " as invalid.", gone,
             "# bad URL: line 3: \"not a url\" is not an http or https URL (", "not a url",
             "# transfer error: transfer error while resolving " + missing + ": ", missing,
             "# bad URL: line 6: \"http://a\\x01b\" is not an http or https URL"});
  EXPECT_NE(Lines(text).back().find("control bytes"), std::string::npos) << text;
  EXPECT_EQ(PrintableFault(text), "");
  EXPECT_NE(run.err.find("4 link(s) that did not succeed are in " + failed.string()),
            std::string::npos)
      << run.err;

  // Read back, it retries those links and no other; the file it replaces
  // was its own input.
  const size_t asked = site.received().size();
  const ProcessRun rerun =
      RunHost({"resolve", "-a", failed.string(), "--failed-to", failed.string()});
  EXPECT_EQ(rerun.code, 64) << rerun.err;
  EXPECT_EQ(rerun.out,
            gone + "\tinvalid link\nnot%20a%20url\tbad URL\n" + missing + "\ttransfer error\n");
  std::multiset<std::string> targets;
  const std::vector<Received> received = site.received();
  for (size_t i = asked; i < received.size(); ++i) targets.insert(received[i].target);
  EXPECT_EQ(targets, (std::multiset<std::string>{"/f/gone", "/dl-gone", "/missing"}));
  EXPECT_EQ(LinkLines(ReadFile(failed)), (std::vector<std::string>{gone, "not a url", missing}));

  // Where nothing failed, the file says so, and a rerun of it does nothing.
  const ProcessRun none = RunHost({"resolve", ok, "--failed-to", failed.string()});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(Lines(ReadFile(failed)).size(), 1u);
  EXPECT_EQ(none.err, "");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"failed.txt", "list"})) << "no temporary file left";
}

// The file is checked before anything runs, and takes the place of what is
// at its path: a link there is replaced, never followed.
TEST(ResolveCommandTest, FailedLinksGoWhereTheyCanOnly) {
  struct Row {
    std::string what;
    std::string path;  // under the scratch folder
    std::function<void(const fs::path& scratch)> prepare;
    int code;
    std::string said;
  };
  const Row rows[] = {
      {"a folder at its place", "failed",
       [](const fs::path& scratch) { fs::create_directory(scratch / "failed"); }, 73,
       "is a folder, not a file"},
      {"a path ending in /", "failed/", [](const fs::path&) {}, 73, "is a folder, not a file"},
      {"its folder missing", "none/failed", [](const fs::path&) {}, 73, "cannot open the folder"},
      {"a link at its place", "failed",
       [](const fs::path& scratch) { fs::create_symlink(scratch / "victim", scratch / "failed"); },
       2, "1 link(s) that did not succeed"},
  };
  TestSite site;
  site.pages["/f/gone"] = FormPage("/dl-gone", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
  site.answers["/dl-gone"] = "<b>Invalid download link</b></p>";
  site.Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir scratch;
    WriteFile(scratch.path() / "victim", "precious");
    row.prepare(scratch.path());
    const size_t asked = site.received().size();
    const std::string path = (scratch.path() / row.path).string();
    const ProcessRun run = RunHost({"resolve", "--failed-to", path, site.Url("/f/gone")});
    EXPECT_EQ(run.code, row.code) << run.err;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(scratch.path() / "victim"), "precious");
    if (row.code == 73) {
      EXPECT_EQ(site.received().size(), asked) << "nothing ran";
    } else {
      EXPECT_FALSE(fs::is_symlink(path));
      EXPECT_EQ(LinkLines(ReadFile(path)), std::vector<std::string>{site.Url("/f/gone")});
    }
  }
}

// A signal ends the run with the file in place: the link it cut short and
// those it never reached are in it, in input order.
TEST(ResolveCommandTest, AnInterruptedRunListsTheLinksNotDone) {
  TestSite site;
  for (const std::string id : {"a", "b", "c"}) {
    site.pages["/f/" + id] = FormPage("/dl-" + id, "<INPUT NAME=\"id\" VALUE=\"1\">\n");
    site.answers["/dl-" + id] = kLinkAnswer;
  }
  site.pages["/f/slow"] = FormPage("/dl-slow", "<INPUT NAME=\"id\" VALUE=\"2\">\n");
  site.answers["/dl-slow"] = "HANG";
  site.Start();
  ScratchDir scratch;
  const fs::path failed = scratch.path() / "failed.txt";
  const std::string input = site.Url("/f/a") + "\n" + site.Url("/f/slow") + "\n" +
                            site.Url("/f/b") + "\n" + site.Url("/f/c") + "\n";
  Process process = StartHost({"resolve", "--failed-to", failed.string(), "-"}, {.input = input});
  for (int i = 0; i < 3000 && site.posts().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(site.posts().size(), 2u);
  kill(process.pid, SIGINT);
  const ProcessRun run = FinishProcess(process);
  EXPECT_EQ(run.code, 130) << run.err;
  ExpectLinesStartWith(
      ReadFile(failed),
      {"# The links", "# interrupted: resolving " + site.Url("/f/slow") + " was ",
       site.Url("/f/slow"), "# not reached: interrupted by SIGINT", site.Url("/f/b"),
       "# not reached: interrupted by SIGINT", site.Url("/f/c")});
}

}  // namespace
