// What carries a request to a real site: the URL parser, TLS, IPv6 and proxies.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/http_getter.h"
#include "engine/proxy_settings.h"
#include "engine/socket_platform.h"
#include "engine/url.h"
#include "posix_helpers.h"
#include "temp_dir.h"
#include "tools/server/scripted_server.h"
#include "wait_until.h"
#ifdef NOVU_WITH_TLS
#include "test_pki.h"
#endif

namespace {

struct UrlCase {
    const char* url;
    const char* expected;  // "host|port|path|authority", or the reason it is refused
};

class UrlParseTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParseTest, OneParserForTheFetcherAndTheTools) {
    FetchFailure why;
    const std::optional<Url> url = ParseUrl(GetParam().url, &why);
    const std::string got = url ? url->host + "|" + std::to_string(url->PortOr(80)) + "|" +
                                      url->path + "|" + url->Authority()
                                : DescribeFetchFailure(why);
    EXPECT_EQ(got, GetParam().expected) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlParseTest,
    ::testing::Values(
        UrlCase{"http://h", "h|80|/|h"}, UrlCase{"http://h/a/b.xml", "h|80|/a/b.xml|h"},
        UrlCase{"https://h/x", "h|443|/x|h"}, UrlCase{"https://h:8443/x", "h|8443|/x|h:8443"},
        UrlCase{"http://[::1]:8080/x", "::1|8080|/x|[::1]:8080"},
        UrlCase{"https://[::1]/x", "::1|443|/x|[::1]"},
        UrlCase{"http://h:65535/", "h|65535|/|h:65535"}, UrlCase{"http://h:1/", "h|1|/|h:1"},
        UrlCase{"ftp://h/x", "not an http:// or https:// URL"},
        UrlCase{"HTTP://h/x", "not an http:// or https:// URL"},
        UrlCase{"http://h:0/x", "bad port in the URL"},
        UrlCase{"http://h:65536/x", "bad port in the URL"},
        UrlCase{"http://h:+80/x", "bad port in the URL"},
        UrlCase{"http://h:/x", "bad port in the URL"}, UrlCase{"http:///x", "no host in the URL"},
        UrlCase{"http://:80/x", "no host in the URL"},
        UrlCase{"http://me@h/x", "user name in the URL"},
        UrlCase{"http://me:pw@h/x", "user name in the URL"},
        UrlCase{"http://::1/x", "bad host in the URL"},
        UrlCase{"http://[::1/x", "bad host in the URL"},
        UrlCase{"http://[nonsense]/x", "bad host in the URL"},
        UrlCase{"http://h/a b", "control character or space in the URL"}));

TEST(UrlParseLimitTest, AUrlOf259CharactersIsTakenAndOneOf260Refused) {
    const std::string fits = "http://h/" + std::string(250, 'u');
    ASSERT_EQ(fits.size(), 259u);
    EXPECT_TRUE(ParseUrl(fits));
    FetchFailure why;
    EXPECT_FALSE(ParseUrl(fits + "u", &why));
    EXPECT_EQ(why.error, FetchError::kNameTooLong);
}

// RFC 3986 section 5.4 resolves these against http://a/b/c/d;p?q; the schemes we do not follow
// are named instead, and a scheme is one in any case.
TEST(LocationTest, ReferencesResolveAsRfc3986ResolvesThem) {
    const Url base = *ParseUrl("http://a/b/c/d;p?q");
    for (const auto& [reference, target] :
         std::initializer_list<std::pair<const char*, const char*>>{
             {"g", "http://a/b/c/g"},
             {"./g", "http://a/b/c/g"},
             {"g/", "http://a/b/c/g/"},
             {"/g", "http://a/g"},
             {"//g", "http://g"},
             {"?y", "http://a/b/c/d;p?y"},
             {"g?y", "http://a/b/c/g?y"},
             {"#s", "http://a/b/c/d;p?q"},
             {"g#s", "http://a/b/c/g"},
             {"g?y#s", "http://a/b/c/g?y"},
             {";x", "http://a/b/c/;x"},
             {"", "http://a/b/c/d;p?q"},
             {".", "http://a/b/c/"},
             {"./", "http://a/b/c/"},
             {"..", "http://a/b/"},
             {"../g", "http://a/b/g"},
             {"../..", "http://a/"},
             {"../../g", "http://a/g"},
             {"../../../g", "http://a/g"},
             {"../../../../g", "http://a/g"},
             {"/./g", "http://a/g"},
             {"/../g", "http://a/g"},
             {"g.", "http://a/b/c/g."},
             {"..g", "http://a/b/c/..g"},
             {"./../g", "http://a/b/g"},
             {"./g/.", "http://a/b/c/g/"},
             {"g/./h", "http://a/b/c/g/h"},
             {"g/../h", "http://a/b/c/h"},
             {"g;x=1/../y", "http://a/b/c/y"},
             {"g?y/./x", "http://a/b/c/g?y/./x"},
             {"g#s/../x", "http://a/b/c/g"},
             {"http:g", "http://a/b/c/g"},
             {"HTTP://B/x/../y", "http://B/y"},
             {"https://a/z", "https://a/z"},
             {"file:///etc/passwd", "file"},
             {"ftp://a/b", "ftp"},
             {"javascript:alert(1)", "javascript"},
             {"Data:text/html,x", "data"},
         }) {
        std::string scheme;
        const std::optional<std::string> resolved = ResolveLocation(base, reference, &scheme);
        EXPECT_EQ(resolved.value_or(scheme), target) << reference;
    }
}

struct ProxyCase {
    const char* noProxy;
    const char* url;
    bool proxied;
};

class NoProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(NoProxyTest, NamesAndSuffixesBypassTheProxy) {
    const ProxySettings settings =
        ProxySettings::From("http://proxy:3128", "http://proxy:3129", GetParam().noProxy);
    const std::optional<ProxyServer> proxy = settings.For(*ParseUrl(GetParam().url));
    EXPECT_EQ(proxy.has_value(), GetParam().proxied) << GetParam().noProxy << " " << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, NoProxyTest,
    ::testing::Values(ProxyCase{"", "http://site.example/x", true},
                      ProxyCase{"site.example", "http://site.example/x", false},
                      ProxyCase{"site.example", "http://www.site.example/x", false},
                      ProxyCase{".site.example", "https://www.site.example/x", false},
                      ProxyCase{"site.example", "http://othersite.example/x", true},
                      ProxyCase{"a.example, SITE.example:8080", "http://site.example/x", false},
                      ProxyCase{"*", "https://any.example/x", false},
                      ProxyCase{"127.0.0.1", "http://127.0.0.1:8/x", false},
                      ProxyCase{"[::1]", "http://[::1]:8/x", false},
                      ProxyCase{"127.0.0.1", "http://127.0.0.2/x", true}));

TEST(ProxySettingsTest, ReadAsCurlReadsTheEnvironment) {
    SetEnvironment("http_proxy", "http://user:p%40ss@127.0.0.1:3128/");
    SetEnvironment("https_proxy", "");
    SetEnvironment("HTTPS_PROXY", "127.0.0.1");
    SetEnvironment("no_proxy", "");
    SetEnvironment("NO_PROXY", "skip.example");
    const ProxySettings settings = ProxySettings::FromEnvironment();
    SetEnvironment("http_proxy", "");
    SetEnvironment("HTTPS_PROXY", "");
    SetEnvironment("NO_PROXY", "");
    const auto http = settings.For(*ParseUrl("http://site.example/x"));
    ASSERT_TRUE(http);
    EXPECT_EQ(http->host, "127.0.0.1");
    EXPECT_EQ(http->port, 3128);
    EXPECT_EQ(http->authorization, "Basic " + Base64("user:p@ss"));
    const auto https = settings.For(*ParseUrl("https://site.example/x"));
    ASSERT_TRUE(https);
    EXPECT_EQ(https->port, 1080);  // curl's default
    EXPECT_FALSE(settings.For(*ParseUrl("http://skip.example/x")));
    EXPECT_EQ(Base64("u:p"), "dTpw");
    EXPECT_EQ(Base64("ab"), "YWI=");
    EXPECT_EQ(Base64("a"), "YQ==");
}

class TransportTest : public ::testing::Test {
  protected:
    std::unique_ptr<ScriptedServer> Serve(const ServerScript& script) {
        auto server =
            std::make_unique<ScriptedServer>([script](const std::string&) { return script; });
        EXPECT_TRUE(server->Start());
        return server;
    }
    std::string Port(const ScriptedServer& server) { return std::to_string(server.Port()); }
    int Fetch(const std::string& url, FetchFailure* failure = nullptr) {
        return getter_.Download(url.c_str(), Target().c_str(), failure);
    }
    std::string Target() const { return dir_.File("doc"); }
    bool TargetExists() const { return std::filesystem::exists(Target()); }

    TempDir dir_;
    CHttpGetter getter_;
};

TEST_F(TransportTest, HttpThroughAProxySendsTheSameRequestToTheProxy) {
    auto proxy = Serve(ServerScript().Send(HttpResponse(200, "via the proxy")));
    getter_.SetProxies(ProxySettings::From("http://u:p@127.0.0.1:" + Port(*proxy), "", ""));
    // The site's name is never resolved: the proxy does that.
    ASSERT_EQ(Fetch("http://site.invalid/1/1001.shtm"), 1);
    EXPECT_EQ(ReadFileBytes(Target()), "via the proxy");
    EXPECT_EQ(proxy->Requests().at(0),
              "GET http://site.invalid/1/1001.shtm HTTP/1.0\r\nProxy-Authorization: Basic "
              "dTpw\r\n\r\n");
    // Without credentials the request is byte for byte the direct one.
    getter_.SetProxies(ProxySettings::From("127.0.0.1:" + Port(*proxy), "", ""));
    ASSERT_EQ(Fetch("http://site.invalid/x"), 1);
    EXPECT_EQ(proxy->Requests().at(1), "GET http://site.invalid/x HTTP/1.0\r\n\r\n");
}

TEST_F(TransportTest, NoProxyHostsAreReachedDirectly) {
    auto proxy = Serve(ServerScript().Send(HttpResponse(200, "via the proxy")));
    auto site = Serve(ServerScript().Send(HttpResponse(200, "direct")));
    getter_.SetProxies(ProxySettings::From("http://127.0.0.1:" + Port(*proxy), "", "127.0.0.1"));
    ASSERT_EQ(Fetch("http://127.0.0.1:" + Port(*site) + "/x"), 1);
    EXPECT_EQ(ReadFileBytes(Target()), "direct");
    EXPECT_EQ(proxy->ConnectionCount(), 0);
}

TEST_F(TransportTest, UnreachableProxyIsNamedAsTheProxy) {
    int deadPort = 0;
    {
        auto probe = Serve(ServerScript());
        deadPort = probe->Port();
    }
    getter_.SetProxies(ProxySettings::From("http://127.0.0.1:" + std::to_string(deadPort),
                                           "http://127.0.0.1:" + std::to_string(deadPort), ""));
    for (const std::string url : {"http://site.invalid/x", "https://site.invalid/x"}) {
        FetchFailure failure;
        EXPECT_EQ(Fetch(url, &failure), 0);
        EXPECT_EQ(failure.error, FetchError::kProxyConnect) << url;
#ifndef _WIN32
        EXPECT_EQ(DescribeFetchFailure(failure),
                  "cannot connect to the proxy (" + net::ErrorText(ECONNREFUSED) + ")")
            << url;
#endif
    }
}

TEST_F(TransportTest, TunnelThatTheProxyRefusesFailsWithItsStatus) {
    auto proxy = Serve(ServerScript().Send("HTTP/1.1 403 Forbidden\r\n\r\n"));
    getter_.SetProxies(ProxySettings::From("", "http://127.0.0.1:" + Port(*proxy), ""));
    FetchFailure failure;
    EXPECT_EQ(Fetch("https://site.invalid:8443/x", &failure), 0);
    EXPECT_EQ(DescribeFetchFailure(failure), "the proxy refused the tunnel (status 403)");
    EXPECT_EQ(proxy->Requests().at(0),
              "CONNECT site.invalid:8443 HTTP/1.1\r\nHost: site.invalid:8443\r\n\r\n");
}

TEST_F(TransportTest, IPv6LiteralIsReachedOnTheLoopback) {
    auto site = std::make_unique<ScriptedServer>(
        [](const std::string&) { return ServerScript().Send(HttpResponse(200, "over IPv6")); });
    std::string error;
    if (!site->StartIPv6(0, &error)) {
        GTEST_SKIP() << "this machine has no ::1 (" << error << ")";
    }
    const std::string url = "http://[::1]:" + Port(*site) + "/1/1.xml";
    ASSERT_EQ(Fetch(url), 1);
    EXPECT_EQ(ReadFileBytes(Target()), "over IPv6");
    EXPECT_EQ(site->Requests().at(0), "GET " + url + " HTTP/1.0\r\n\r\n");
}

#ifdef NOVU_WITH_TLS

// One CA that the fetcher trusts through SSL_CERT_FILE, as a user with a private CA sets it,
// and one it has never heard of. The variable is read once per process, before the first
// https fetch.
struct Pki {
    TempDir dir;
    TestPki trusted{dir.Path().string(), "trusted"};
    TestPki unknown{dir.Path().string(), "unknown"};
    Pki() { SetEnvironment("SSL_CERT_FILE", trusted.CaFile()); }
};

Pki& SharedPki() {
    static Pki pki;
    return pki;
}

class TlsTest : public TransportTest {
  protected:
    std::unique_ptr<ScriptedServer> ServeTls(const TestPki::Issued& certificate,
                                             const ServerScript& script) {
        auto server =
            std::make_unique<ScriptedServer>([script](const std::string&) { return script; });
        std::string error;
        EXPECT_TRUE(server->UseTls(certificate.certificateFile, certificate.keyFile, &error))
            << error;
        EXPECT_TRUE(server->Start());
        return server;
    }
    TestPki::Issued Loopback() {
        return SharedPki().trusted.Issue("loopback", {"localhost"}, {"127.0.0.1", "::1"});
    }
};

TEST_F(TlsTest, BodiesOfEverySizeAreStoredByteForByte) {
    const TestPki::Issued certificate = Loopback();
    for (const std::size_t size : {0u, 511u, 512u, 513u, 3u * 1024 * 1024 + 7}) {
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            body[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
        }
        auto site = ServeTls(certificate, ServerScript().Send(HttpResponse(200, body)));
        const std::string url = "https://127.0.0.1:" + Port(*site) + "/a/1/1.xml";
        FetchFailure failure;
        ASSERT_EQ(Fetch(url, &failure), 1) << size << ": " << DescribeFetchFailure(failure);
        EXPECT_TRUE(ReadFileBytes(Target()) == body) << size;
        EXPECT_EQ(site->Requests().at(0),
                  "GET /a/1/1.xml HTTP/1.1\r\nHost: 127.0.0.1:" + Port(*site) +
                      "\r\nUser-Agent: NOVUDownLoad/1.0\r\nAccept-Encoding: gzip\r\n\r\n");
    }
}

// A new connection to a server it spoke with before resumes the session: no whole handshake.
TEST_F(TlsTest, NewConnectionsToTheSameServerResumeTheSession) {
    auto site = ServeTls(Loopback(), ServerScript().Send(HttpResponse(200, "x")));
    const std::string url = "https://127.0.0.1:" + Port(*site) + "/a/1/1.xml";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Fetch(url), 1);
    }
    EXPECT_EQ(site->ConnectionCount(), 3);
    EXPECT_EQ(site->ResumedCount(), 2);
}

// A kept TLS connection carries the next document; one on which the server sent an answer nobody
// asked for, while it was idle, goes instead of passing that answer off as the next one.
TEST_F(TlsTest, KeptConnectionsCarryDocumentsUnlessTheServerSentMore) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const bool unasked : {false, true}) {
        auto site = ServeTls(Loopback(),
                             unasked ? ServerScript()
                                           .Send(ok)
                                           .AwaitRelease()
                                           .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno")
                                           .Mark()
                                           .Next()
                                     : ServerScript().Send(ok).Mark().Next());
        const std::string url = "https://127.0.0.1:" + Port(*site) + "/d";
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                site->Release();  // the unasked answer, if any, goes while the connection idles
            }
            ASSERT_TRUE(WaitUntil([&] { return site->MarksPassed() >= i; }));
            ASSERT_EQ(Fetch(url), 1) << unasked;
            EXPECT_EQ(ReadFileBytes(Target()), "ok") << unasked;
        }
        EXPECT_EQ(site->ConnectionCount(), unasked ? 3 : 1);
    }
}

// A site moves to https on its default ports; any other port, or a move back to http, is
// another site, which never receives the user's headers and cookies.
TEST_F(TlsTest, RedirectsToHttpsFollowOnlyFromDefaultPortToDefaultPort) {
    auto secure = ServeTls(Loopback(), ServerScript().Send(HttpResponse(200, "moved")));
    auto plain = std::make_unique<ScriptedServer>([&secure](const std::string& request) {
        const std::string path = request.substr(4, request.find(' ', 4) - 4);
        const std::string to = path == "/up" ? "https://127.0.0.1/d"
                               : path == "/explicit"
                                   ? "https://127.0.0.1:" + std::to_string(secure->Port()) + "/d"
                                   : "https://127.0.0.1:9/d";
        return ServerScript().Send("HTTP/1.1 301 Moved\r\nLocation: " + to +
                                   "\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(plain->Start());
    getter_.SetPort(plain->Port());
    getter_.SetTlsPort(secure->Port());
    getter_.SetVersions(HttpVersion::k11, HttpVersion::k11);
    for (const auto& [url, outcome] : std::initializer_list<std::pair<std::string, std::string>>{
             {"http://127.0.0.1/up", "stored"},
             {"http://127.0.0.1/explicit", "stored"},
             {"http://127.0.0.1/elsewhere", "redirected to another site: https://127.0.0.1:9/d"},
         }) {
        FetchFailure failure;
        Fetch(url, &failure);
        EXPECT_EQ(DescribeFetchFailure(failure), outcome) << url;
    }
    // From http on another port than its default, the same move leads to another site.
    getter_.SetPort(plain->Port() + 1);
    FetchFailure failure;
    Fetch("http://127.0.0.1:" + std::to_string(plain->Port()) + "/up", &failure);
    EXPECT_EQ(DescribeFetchFailure(failure), "redirected to another site: https://127.0.0.1/d");
}

struct RefusalCase {
    const char* name;
    const char* host;  // what the URL names
    bool unknownCa;
    std::vector<std::string> dns, ips;
    int fromDays, toDays;
    const char* reason;
};

class TlsRefusalTest : public TlsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusalTest, CertificateThatDoesNotVouchForTheSiteFailsWithTheLibrarysReason) {
    const RefusalCase& c = GetParam();
    const TestPki& ca = c.unknownCa ? SharedPki().unknown : SharedPki().trusted;
    auto site = ServeTls(ca.Issue(c.name, c.dns, c.ips, c.fromDays, c.toDays),
                         ServerScript().Send(HttpResponse(200, "must not be stored")));
    WriteFileBytes(Target(), "older copy");
    FetchFailure failure;
    EXPECT_EQ(Fetch(std::string("https://") + c.host + ":" + Port(*site) + "/x", &failure), 0);
    EXPECT_EQ(DescribeFetchFailure(failure), c.reason);
    EXPECT_EQ(ReadFileBytes(Target()), "older copy");
    EXPECT_TRUE(site->Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefusalTest,
    ::testing::Values(
        RefusalCase{"unknownca",
                    "127.0.0.1",
                    true,
                    {"localhost"},
                    {"127.0.0.1"},
                    -1,
                    30,
                    "certificate verify failed: unable to get local issuer certificate"},
        RefusalCase{"wrongip",
                    "127.0.0.1",
                    false,
                    {"other.example"},
                    {"127.0.0.2"},
                    -1,
                    30,
                    "certificate verify failed: IP address mismatch"},
        RefusalCase{"wrongname",
                    "localhost",
                    false,
                    {"other.example"},
                    {},
                    -1,
                    30,
                    "certificate verify failed: hostname mismatch"},
        RefusalCase{"expired",
                    "127.0.0.1",
                    false,
                    {},
                    {"127.0.0.1"},
                    -30,
                    -1,
                    "certificate verify failed: certificate has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
    const char* name;
    ServerScript script;
    const char* stored;  // nullptr: refused with "connection cut before the TLS close"
};

class TlsCutTest : public TlsTest, public ::testing::WithParamInterface<CutCase> {};

// Without the TLS close, only a length that was met says that the body is whole.
TEST_P(TlsCutTest, CutConnectionCountsOnlyWithAMetLength) {
    auto site = ServeTls(Loopback(), GetParam().script);
    FetchFailure failure;
    const int result = Fetch("https://127.0.0.1:" + Port(*site) + "/x", &failure);
    if (GetParam().stored != nullptr) {
        EXPECT_EQ(result, 1) << DescribeFetchFailure(failure);
        EXPECT_EQ(ReadFileBytes(Target()), GetParam().stored);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(DescribeFetchFailure(failure), "connection cut before the TLS close");
        EXPECT_FALSE(TargetExists());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TlsCutTest,
    ::testing::Values(
        CutCase{"LengthMet",
                ServerScript().Send(HttpResponse(200, "whole", "Content-Length: 5\r\n")).Cut(),
                "whole"},
        CutCase{"LengthMetHeldOpen",
                ServerScript().Send(HttpResponse(200, "whole", "Content-Length: 5\r\n")).Stall(),
                "whole"},
        CutCase{"NoLength", ServerScript().Send(HttpResponse(200, "part")).Cut(), nullptr},
        CutCase{"LengthShort",
                ServerScript().Send(HttpResponse(200, "part", "Content-Length: 9\r\n")).Cut(),
                nullptr},
        CutCase{"NoLengthClosed", ServerScript().Send(HttpResponse(200, "all")).Close(), "all"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsTest, StalledHandshakeIsBoundedByTheDelayAndByTheCutOff) {
    // A server that takes the connection and never answers the TLS hello.
    auto silent = Serve(ServerScript().Stall());
    const std::string url = "https://127.0.0.1:" + Port(*silent) + "/x";
    for (const bool abort : {false, true}) {
        CHttpGetter getter;
        const auto start = std::chrono::steady_clock::now();
        getter.SetWaitLimit(abort ? WaitLimit::None()
                                  : WaitLimit::Of(std::chrono::milliseconds(300)));
        if (abort) {
            getter.CutOffAfter(std::chrono::milliseconds(300));
        }
        FetchFailure failure;
        EXPECT_EQ(getter.Download(url.c_str(), Target().c_str(), &failure), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(299)) << abort;
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << abort;
        EXPECT_EQ(DescribeFetchFailure(failure), abort ? "cut off after Abort" : "time limit");
    }
    silent->Stop();
}

TEST_F(TlsTest, HttpsOverIPv6WithAnAddressCertificate) {
    auto site = std::make_unique<ScriptedServer>(
        [](const std::string&) { return ServerScript().Send(HttpResponse(200, "v6")); });
    const TestPki::Issued certificate = Loopback();
    ASSERT_TRUE(site->UseTls(certificate.certificateFile, certificate.keyFile));
    if (!site->StartIPv6()) {
        GTEST_SKIP() << "this machine has no ::1";
    }
    FetchFailure failure;
    ASSERT_EQ(Fetch("https://[::1]:" + Port(*site) + "/x", &failure), 1)
        << DescribeFetchFailure(failure);
    EXPECT_EQ(ReadFileBytes(Target()), "v6");
    EXPECT_EQ(site->Requests().at(0),
              "GET /x HTTP/1.1\r\nHost: [::1]:" + Port(*site) +
                  "\r\nUser-Agent: NOVUDownLoad/1.0\r\nAccept-Encoding: gzip\r\n\r\n");
}

#endif

}  // namespace
