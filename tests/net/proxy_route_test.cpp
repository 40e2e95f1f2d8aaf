// The translation of proxy settings into one transfer's route: libcurl's
// environment variables, the system's proxy lists and bypass lists, and the
// log line. What only real Windows can show (revocation checks, NTLM and
// Negotiate sign-in against a domain) rests on these decisions.
#include "net/proxy_route.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "net/transfer.h"
#include "tests/support/release_server.h"
#ifndef _WIN32
#include "tests/support/forward_proxy.h"
#endif

namespace solvane {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup Lookup(const Env& env) {
  return [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

TEST(ProxyForScheme, PicksTheEntryOfTheUrlsScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* proxy;
  };
  const Case cases[] = {
      {"10.0.0.1:3128", "https", "10.0.0.1:3128"},
      {"10.0.0.1:3128", "http", "10.0.0.1:3128"},
      {"http=a:80;https=b:443", "https", "b:443"},
      {"http=a:80;https=b:443", "http", "a:80"},
      {"HTTPS=b:443", "https", "b:443"},
      {"http=a:80", "https", ""},
      {"http=a:80;socks=s:1080", "https", "socks4://s:1080"},
      {"https=b:443;socks=s:1080", "https", "b:443"},
      {" a:1 ; b:2 ", "https", "a:1"},
      {"a:1 b:2", "https", "a:1"},
      {"DIRECT", "https", ""},
      {"a:1;DIRECT", "https", "a:1"},
      {"https=", "https", ""},
      {"", "https", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyForScheme(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
  }
}

TEST(BypassMatches, FollowsTheWindowsBypassList) {
  struct Case {
    const char* bypass;
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"<local>", "https://intranet/solvane/", true},
      {"<local>", "https://intranet.corp.example/solvane/", false},
      {"<local>", "http://127.0.0.1:8080/", false},
      {"*.corp.example", "https://dl.corp.example/", true},
      {"*.corp.example", "https://corp.example/", false},
      {"corp.example", "https://CORP.Example/x", true},
      {"corp.example", "https://dl.corp.example/", false},
      {"10.*", "http://10.1.2.3/", true},
      {"10.*", "http://110.1.2.3/", false},
      {"https://dl.example.com", "https://dl.example.com/m.json", true},
      {"https://dl.example.com", "http://dl.example.com/m.json", false},
      {"dl.example.com:8443", "https://dl.example.com:8443/", true},
      {"dl.example.com:8443", "https://dl.example.com/", false},
      {"dl.example.com:443", "https://dl.example.com/", true},
      {"[::1]", "http://[::1]:8080/", true},
      {"*", "https://anything.example/", true},
      {"a.example;b.example", "https://b.example/", true},
      {"a.example b.example", "https://b.example/", true},
      {";; <-loopback> ;", "http://127.0.0.1/", false},
      {"", "https://dl.example.com/", false},
      {"127.0.0.1", "not a url", false},
      {"http://;https://*", "http://dl.example.com/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BypassMatches(c.bypass, c.url), c.direct) << c.bypass << " for " << c.url;
  }
}

TEST(RouteFromEnvironment, ReadsLibcurlsVariablesInItsOrder) {
  struct Case {
    Env env;
    const char* url;
    const char* line;
  };
  const Case cases[] = {
      {{}, "https://dl.example.com/", "route direct"},
      {{{"https_proxy", ""}}, "https://dl.example.com/", "route direct"},
      {{{"https_proxy", "http://10.0.0.1:3128"}},
       "https://dl.example.com/",
       "route proxy 10.0.0.1:3128 (environment)"},
      {{{"HTTPS_PROXY", "10.0.0.2:3128"}},
       "https://dl.example.com/",
       "route proxy 10.0.0.2:3128 (environment)"},
      {{{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
       "https://dl.example.com/",
       "route proxy a:1 (environment)"},
      {{{"http_proxy", "a:1"}}, "http://dl.example.com/", "route proxy a:1 (environment)"},
      // Set, but not for this scheme: libcurl goes direct and so does the program.
      {{{"http_proxy", "a:1"}}, "https://dl.example.com/", "route direct (environment)"},
      {{{"http_proxy", "a:1"}, {"ALL_PROXY", "socks5://s:1080"}},
       "https://dl.example.com/",
       "route proxy socks5://s:1080 (environment)"},
      {{{"all_proxy", "c:3"}, {"ALL_PROXY", "d:4"}},
       "https://dl.example.com/",
       "route proxy c:3 (environment)"},
      {{{"https_proxy", "a:1"}, {"NO_PROXY", "example.com"}},
       "https://dl.example.com/",
       "route direct (environment)"},
      {{{"https_proxy", "a:1"}, {"no_proxy", ".example.com"}},
       "https://example.com/",
       "route direct (environment)"},
      {{{"https_proxy", "a:1"}, {"no_proxy", "example.com"}},
       "https://badexample.com/",
       "route proxy a:1 (environment)"},
      // libcurl honours "*" only as the whole list.
      {{{"https_proxy", "a:1"}, {"no_proxy", " * "}},
       "https://dl.example.com/",
       "route direct (environment)"},
      {{{"https_proxy", "a:1"}, {"no_proxy", "other.org, *"}},
       "https://dl.example.com/",
       "route proxy a:1 (environment)"},
      // Numeric hosts match addresses and networks only, never a name's tail.
      {{{"http_proxy", "a:1"}, {"no_proxy", "192.168.1.7/31"}},
       "http://192.168.1.6/",
       "route direct (environment)"},
      {{{"http_proxy", "a:1"}, {"no_proxy", "192.168.1.7/31"}},
       "http://192.168.1.8/",
       "route proxy a:1 (environment)"},
      {{{"http_proxy", "a:1"}, {"no_proxy", "2001:db8::/33"}},
       "http://[2001:db8:7fff::1]/",
       "route direct (environment)"},
      {{{"http_proxy", "a:1"}, {"no_proxy", "2001:db8::/33"}},
       "http://[2001:db8:8000::1]/",
       "route proxy a:1 (environment)"},
      {{{"http_proxy", "a:1"}, {"no_proxy", "::ffff:10.0.0.0/104"}},
       "http://[::ffff:10.1.2.3]/",
       "route direct (environment)"},
      {{{"http_proxy", "a:1"}, {"no_proxy", "::1"}}, "http://[::1]/", "route direct (environment)"},

      {{{"NO_PROXY", "example.com"}}, "https://dl.example.com/", "route direct (environment)"},
      {{{"https_proxy", "a:1"}, {"no_proxy", ". ,"}},
       "https://dl.example.com/",
       "route proxy a:1 (environment)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteLine(RouteFromEnvironment(c.url, Lookup(c.env))), c.line) << c.url;
  }
  EXPECT_FALSE(ProxyEnvironmentSet(Lookup({{"HTTP_PROXY", "a:1"}, {"https_proxy", ""}})));
  EXPECT_TRUE(ProxyEnvironmentSet(Lookup({{"NO_PROXY", "x"}})));
}

TEST(RouteLine, ShowsSchemeHostAndPortOnly) {
  struct Case {
    const char* proxy;
    const char* shown;
  };
  const Case cases[] = {
      {"http://alice:s3cret@10.0.0.1:3128", "10.0.0.1:3128"},
      {"http://alice:s3cret@10.0.0.1:3128/", "10.0.0.1:3128"},
      {"alice:s3cret@10.0.0.1:3128", "10.0.0.1:3128"},
      {"socks5://alice:s3cret@10.0.0.1:1080", "socks5://10.0.0.1:1080"},
      {"http://alice:p%40s:s3cret@10.0.0.1:3128", "10.0.0.1:3128"},
      {"http://[::1]:3128/", "[::1]:3128"},
      {"proxy.corp", "proxy.corp:1080"},  // libcurl's default proxy port
      // An '@' that is not encoded: libcurl refuses the setting, and no part
      // of it may stand in for the host.
      {"http://alice:p@s:s3cret@10.0.0.1:3128", "(unreadable address)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteLine({c.proxy, ProxyRoute::Origin::kEnvironment, {}}),
              std::string("route proxy ") + c.shown + " (environment)")
        << c.proxy;
  }
}

TEST(RouteFromSystem, NamedProxyBypassAndAutoConfiguration) {
  struct Case {
    SystemProxySettings settings;
    bool lookup_ok;
    const char* lookup_answer;
    const char* url;
    const char* line;
    int lookups;
  };
  const Case cases[] = {
      {{}, true, "", "https://dl.example.com/", "route direct (system)", 0},
      {{false, "", "10.0.0.1:3128", ""},
       true,
       "",
       "https://dl.example.com/",
       "route proxy 10.0.0.1:3128 (system)",
       0},
      {{false, "", "10.0.0.1:3128", "<local>;*.corp.example"},
       true,
       "",
       "https://intranet/",
       "route direct (system, bypass list)",
       0},
      {{false, "", "10.0.0.1:3128", "<local>;*.corp.example"},
       true,
       "",
       "https://dl.corp.example/",
       "route direct (system, bypass list)",
       0},
      {{false, "", "10.0.0.1:3128", "<local>;*.corp.example"},
       true,
       "",
       "https://dl.example.com/",
       "route proxy 10.0.0.1:3128 (system)",
       0},
      {{false, "", "http=a:80;https=b:443", ""},
       true,
       "",
       "https://dl.example.com/",
       "route proxy b:443 (system)",
       0},
      {{false, "", "http=a:80", ""},
       true,
       "",
       "https://dl.example.com/",
       "route direct (system)",
       0},
      {{false, "http://pac.corp/proxy.pac", "", ""},
       true,
       "p.corp:8080",
       "https://dl.example.com/",
       "route proxy p.corp:8080 (PAC)",
       1},
      {{true, "", "", ""},
       true,
       "p.corp:8080;q.corp:8080",
       "https://dl.example.com/",
       "route proxy p.corp:8080 (PAC)",
       1},
      {{false, "http://pac.corp/proxy.pac", "", ""},
       true,
       "",
       "https://dl.example.com/",
       "route direct (PAC)",
       1},
      // The script decides alone: the bypass list belongs to the named proxy.
      {{false, "http://pac.corp/proxy.pac", "10.0.0.1:3128", "*"},
       true,
       "p.corp:8080",
       "https://dl.example.com/",
       "route proxy p.corp:8080 (PAC)",
       1},
      {{false, "http://pac.corp/proxy.pac", "", ""},
       false,
       "",
       "https://dl.example.com/",
       "route direct (proxy detection failed: WinHTTP error 12167)",
       1},
      {{true, "", "10.0.0.1:3128", ""},
       false,
       "",
       "https://dl.example.com/",
       "route proxy 10.0.0.1:3128 (system, proxy detection failed: WinHTTP error 12167)",
       1},
      {{true, "", "10.0.0.1:3128", "*.example.com"},
       false,
       "",
       "https://dl.example.com/",
       "route direct (system, bypass list)",
       1},
  };
  for (const Case& c : cases) {
    int lookups = 0;
    const ProxyRoute route =
        RouteFromSystem(c.url, c.settings, [&](std::string& proxy, std::string& error) {
          ++lookups;
          proxy = c.lookup_answer;
          error = c.lookup_ok ? "" : "WinHTTP error 12167";
          return c.lookup_ok;
        });
    EXPECT_EQ(RouteLine(route), c.line) << c.url;
    EXPECT_EQ(lookups, c.lookups) << c.line;
  }
}

#ifndef _WIN32
// A system route's proxy sign-in, against the test proxy: the options are the
// same on every OS, only the credentials behind the empty name differ (the
// logged-on Windows user through SSPI there).
struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

long GetThrough(const ProxyRoute& route, const std::string& url) {
  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      handle.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  SetRouteOptions(handle.get(), route);
  long status = 0;
  if (curl_easy_perform(handle.get()) == CURLE_OK) {
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  }
  return status;
}

TEST(SetRouteOptions, SystemProxySignsInAsTheCurrentUser) {
  testing::ReleaseServer server;
  server.Serve("/solvane/manifest.json", "{}");
  const std::string url = server.Url("/solvane/manifest.json");
  struct Case {
    std::vector<std::string> offered;
    const char* answer_starts;
  };
  // NTLM is preferred over Basic; Basic alone gets the empty name and password.
  const Case cases[] = {{{"NTLM", "Basic realm=\"corp\""}, "NTLM TlRMTVNTUAAB"},
                        {{"Basic realm=\"corp\""}, "Basic Og=="}};
  for (const Case& c : cases) {
    testing::ForwardProxy proxy;
    proxy.RequireSignIn(c.offered);
    EXPECT_EQ(GetThrough({proxy.Address(), ProxyRoute::Origin::kSystem, {}}, url), 200);
    ASSERT_EQ(proxy.SignIns().size(), 1u);
    EXPECT_EQ(proxy.SignIns()[0].rfind(c.answer_starts, 0), 0u) << proxy.SignIns()[0];
    EXPECT_EQ(proxy.Forwarded(), std::vector<std::string>{url});
  }
}

TEST(FetchToMemory, AProxyRefusingTheSignInIsNamedForPlainAndTunnelledRequests) {
  testing::ForwardProxy proxy;
  proxy.RequireSignIn({"Basic realm=\"corp\""});
  ::setenv("http_proxy", proxy.Address().c_str(), 1);
  ::setenv("https_proxy", proxy.Address().c_str(), 1);
  std::string plain_body, tunnel_body;
  // Nothing needs to listen behind the proxy: it answers first.
  const TransferOutcome plain = FetchToMemory("http://127.0.0.1:9/manifest.json", plain_body);
  const TransferOutcome tunnel = FetchToMemory("https://127.0.0.1:9/manifest.json", tunnel_body);
  ::unsetenv("http_proxy");
  ::unsetenv("https_proxy");
  for (const TransferOutcome* outcome : {&plain, &tunnel}) {
    EXPECT_EQ(static_cast<int>(outcome->kind), static_cast<int>(OutcomeKind::kProxySignIn));
    EXPECT_EQ(outcome->http_status, 407);
    EXPECT_EQ(RouteLine(outcome->route), "route proxy " + proxy.Address() + " (environment)");
  }
  // libcurl itself calls the refused CONNECT a receive error.
  EXPECT_EQ(plain.curl_code, CURLE_OK);
  EXPECT_EQ(tunnel.curl_code, CURLE_RECV_ERROR);
}

TEST(SetRouteOptions, TheRouteIsTakenAsDecidedWhateverTheEnvironment) {
  testing::ReleaseServer server;
  server.Serve("/m", "{}");
  testing::ForwardProxy proxy;
  // libcurl's own variables point the other way each time.
  ::setenv("http_proxy", ("http://" + proxy.Address()).c_str(), 1);
  const long direct =
      GetThrough({"", ProxyRoute::Origin::kSystem, "bypass list"}, server.Url("/m"));
  const long environment = GetThrough({"", ProxyRoute::Origin::kEnvironment, {}}, server.Url("/m"));
  ::setenv("no_proxy", "127.0.0.1", 1);
  const long proxied =
      GetThrough({proxy.Address(), ProxyRoute::Origin::kEnvironment, {}}, server.Url("/m"));
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  EXPECT_EQ(direct, 200);
  EXPECT_EQ(environment, 200);
  EXPECT_EQ(proxied, 200);
  EXPECT_EQ(proxy.Forwarded(), std::vector<std::string>{server.Url("/m")});
}
#endif

}  // namespace
}  // namespace solvane
