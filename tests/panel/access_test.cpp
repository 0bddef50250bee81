// SPDX-License-Identifier: MIT
// Who may use the panel: the token in a header (never a cookie), the Host naming the listening
// address, and no foreign Origin. The page's own files are public: they hold no secret.
#include "access_guard.h"
#include "panel_fixture.h"

namespace panel_test {
namespace {

enum class Token { None, Wrong, Bearer, Header, Cookie };

// One row of the table below, its fields in the order a request reads; a few bytes of padding in
// a test table are not worth a less readable row.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct AccessCase {
  const char* name;
  const char* method;
  const char* path;
  Token token;
  std::string host;  // "" = the listening address; "*" in it stands for the port
  std::string origin;
  const char* contentType;
  int status;
};

const AccessCase kAccessCases[] = {
    {"NoToken", "GET", "/api/state", Token::None, "", "", "", 401},
    {"WrongToken", "GET", "/api/state", Token::Wrong, "", "", "", 401},
    {"PageNeedsNoToken", "GET", "/", Token::None, "", "", "", 200},
    {"NoTokenForTheStream", "GET", "/api/events", Token::None, "", "", "", 401},
    {"NoTokenForACommand", "POST", "/api/command", Token::None, "", "", "application/json", 401},
    {"BearerHeader", "GET", "/api/state", Token::Bearer, "", "", "", 200},
    {"TokenHeader", "GET", "/api/state", Token::Header, "", "", "", 200},
    {"CookieIsNoToken", "GET", "/api/state", Token::Cookie, "", "", "", 401},
    {"LocalhostName", "GET", "/api/state", Token::Bearer, "localhost:*", "", "", 200},
    {"ForeignHost", "GET", "/api/state", Token::Bearer, "evil.example:*", "", "", 403},
    {"RebindingToOurPortName", "GET", "/", Token::None, "attacker.example:*", "", "", 403},
    {"OtherPort", "GET", "/api/state", Token::Bearer, "127.0.0.1:1", "", "", 403},
    {"SameOrigin", "POST", "/api/command", Token::Bearer, "", "http://127.0.0.1:*",
     "application/json", 200},
    {"ForeignOrigin", "POST", "/api/command", Token::Bearer, "", "http://evil.example",
     "application/json", 403},
    {"NullOrigin", "POST", "/api/command", Token::Bearer, "", "null", "application/json", 403},
    {"FormPost", "POST", "/api/command", Token::Bearer, "", "", "application/x-www-form-urlencoded",
     415},
    {"NoFileServed", "GET", "/../../etc/passwd", Token::Bearer, "", "", "", 404},
    {"NoDirectoryServed", "GET", "/web/", Token::Bearer, "", "", "", 404},
};

class AccessTest : public PanelFixture, public ::testing::WithParamInterface<AccessCase> {};

std::string WithPort(std::string text, int port) {
  const size_t star = text.find('*');
  if (star != std::string::npos) text.replace(star, 1, std::to_string(port));
  return text;
}

TEST_P(AccessTest, AnswersWithTheExpectedStatus) {
  const AccessCase& c = GetParam();
  const std::string& token = server.Guard().Token();
  httplib::Client plain("127.0.0.1", server.Port());
  httplib::Headers headers;
  switch (c.token) {
    case Token::None:
      break;
    case Token::Wrong:
      headers.emplace("Authorization", "Bearer " + std::string(token.size(), '0'));
      break;
    case Token::Bearer:
      headers.emplace("Authorization", "Bearer " + token);
      break;
    case Token::Header:
      headers.emplace("X-Kel900-Token", token);
      break;
    case Token::Cookie:
      headers.emplace("Cookie",
                      "other=1; kel900_panel_" + std::to_string(server.Port()) + "=" + token);
      break;
  }
  headers.emplace("Host", c.host.empty() ? Host() : WithPort(c.host, server.Port()));
  if (!c.origin.empty()) headers.emplace("Origin", WithPort(c.origin, server.Port()));
  httplib::Result r = std::string(c.method) == "GET"
                          ? plain.Get(c.path, headers)
                          : plain.Post(c.path, headers, R"({"line": "PRA"})", c.contentType);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status) << r->body;
  if (c.status >= 400 && std::string(c.path) != "/") {
    // Refused requests ran nothing.
    EXPECT_EQ(sim.Lines(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Access, AccessTest, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The entry address serves the page itself (its script moves the entry token out of the address);
// no cookie is set, and the page asks browsers to send no Referer with it.
TEST_F(PanelFixture, EntryUrlServesThePageWithoutACookie) {
  httplib::Client plain("127.0.0.1", server.Port());
  const std::string url = server.Guard().Url();
  auto entry = plain.Get(url.substr(url.find("/?entry=")));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, 200);
  EXPECT_NE(entry->body.find("<title>kel900-panel</title>"), std::string::npos);
  EXPECT_FALSE(entry->has_header("Set-Cookie"));
  EXPECT_EQ(entry->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(entry->get_header_value("Cache-Control"), "no-store");
}

// The entry token is traded for the token once; the same entry again, a wrong one, or none is
// refused, and the address the panel prints carries the entry token, never the token itself.
TEST_F(PanelFixture, EntryTokenIsTradedOnce) {
  const std::string url = server.Guard().Url();
  EXPECT_EQ(url.find(server.Guard().Token()), std::string::npos) << url;
  const std::string entry = url.substr(url.find("?entry=") + 7);
  httplib::Client plain("127.0.0.1", server.Port());
  auto trade = [&](const std::string& value) {
    httplib::Headers headers;
    if (!value.empty()) headers.emplace("X-Kel900-Entry", value);
    return plain.Post("/api/session", headers, "", "application/json");
  };
  auto wrong = trade(std::string(entry.size(), '0'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto first = trade(entry);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(json::parse(first->body)["token"], server.Guard().Token());
  for (const std::string& again : {entry, std::string()}) {
    auto refused = trade(again);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << refused->body;
  }
}

// The printed address is reachable on the address the panel listens on.
TEST(AccessGuard, UrlNamesAnAddressTheListenerTakes) {
  const struct {
    const char* listen;
    const char* host;
  } cases[] = {{"127.0.0.1", "http://127.0.0.1:8900/"},
               {"::1", "http://[::1]:8900/"},
               {"0.0.0.0", "http://127.0.0.1:8900/"},
               {"::", "http://[::1]:8900/"},
               {"192.168.1.5", "http://192.168.1.5:8900/"}};
  for (const auto& c : cases) {
    const panel::AccessGuard guard("t", c.listen, 8900);
    EXPECT_EQ(guard.Url().rfind(c.host, 0), 0u) << c.listen << ": " << guard.Url();
    const std::string host = std::string(c.host).substr(7, std::string(c.host).size() - 8);
    EXPECT_TRUE(guard.HostAllowed(host)) << c.listen << ": " << host;
  }
}

// Which Host headers a panel accepts, by the address it listens on.
TEST(AccessGuard, HostMustNameTheListeningAddress) {
  struct Case {
    const char* listen;
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:8900", true},     {"127.0.0.1", "LOCALHOST:8900", true},
      {"127.0.0.1", "localhost", false},         {"127.0.0.1", "127.0.0.1:8901", false},
      {"127.0.0.1", "evil.example:8900", false}, {"192.168.1.5", "192.168.1.5:8900", true},
      {"192.168.1.5", "localhost:8900", false},  {"0.0.0.0", "10.0.0.7:8900", true},
      {"0.0.0.0", "localhost:8900", true},       {"0.0.0.0", "evil.example:8900", false},
      {"0.0.0.0", "[::1]:8900", true},           {"::1", "[::1]:8900", true},
      {"::1", "localhost:8900", true},           {"::1", "::1:8900", false},
  };
  for (const Case& c : cases) {
    const panel::AccessGuard guard("t", c.listen, 8900);
    EXPECT_EQ(guard.HostAllowed(c.host), c.allowed) << c.listen << " / " << c.host;
  }
}

TEST(AccessGuard, TokensAreFreshAndLongEnough) {
  const std::string a = panel::NewToken(), b = panel::NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace panel_test
