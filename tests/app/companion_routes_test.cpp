// SPDX-License-Identifier: MIT
// The hub and wiki routes as the launcher registers them, and the built-in
// wiki: complete and made only of what the page's renderer knows.
#include "app/companion_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "fakes/fake_game_server.hpp"
#include "fakes/fake_server.hpp"
#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using net::ServerRequest;
using net::ServerResponse;

class CompanionRoutes : public ::testing::Test {
 protected:
  CompanionRoutes() {
    addCompanionRoutes(router, ctx);
  }
  ServerResponse call(const std::string& method, const std::string& target, std::string body = "") {
    auto req = ServerRequest::fromTarget(method, target);
    EXPECT_TRUE(req) << target;
    req->body = std::move(body);
    return router.handle(*req);
  }
  void publish(const std::string& mapURL, const std::string& wikiURL) {
    auto m = std::make_shared<pack::Manifest>();
    m->MapURL = mapURL;
    m->WikiURL = wikiURL;
    shared.setManifest(m);
  }

  support::Sandbox box{"companion-routes"};
  Paths paths{box.root(), box / "game", box / "cache"};
  SharedState shared;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  Context ctx{paths, shared, *http, Endpoints{}, Desktop{}};
  Router router;
  FakeServer hub;
};

TEST_F(CompanionRoutes, EachPathReachesItsHubRequest) {
  hub.route("/", [](const FakeRequest&) { return FakeReply::ok("{}", "application/json"); });
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string wantHubTarget;
  };
  const Case cases[] = {
      {"GET", "/api/skin/get?nick=Steve", "", "/skins/Steve.png"},
      {"POST", "/api/skin/upload?nick=Steve", "png", "/api/skin?nick=Steve"},
      {"POST", "/api/flag/upload?nick=Steve", "png", "/api/flag?nick=Steve"},
      {"GET", "/api/chronicle?nick=Steve", "", "/api/chronicle?nick=Steve"},
      {"GET", "/api/fame", "", "/api/halloffame"},
  };
  // Before the first manifest there is no hub to ask.
  EXPECT_EQ(call("GET", "/api/fame").status, 502);
  publish(hub.url(""), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    hub.reset();
    hub.route("/", [](const FakeRequest&) { return FakeReply::ok("{}", "application/json"); });
    EXPECT_EQ(call(c.method, c.target, c.body).status, 200);
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests().front().target, c.wantHubTarget);
  }
  // Uploads carry the token kept in the context's data directory.
  EXPECT_TRUE(std::filesystem::exists(box / "skin-tokens.json"));
}

TEST_F(CompanionRoutes, WikiRouteFetchesOnceAndFallsBack) {
  const ServerResponse first = call("GET", "/api/wiki");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(first.body, defaultWiki());

  hub.serveBody("/wiki.md", "# Вики сервера\n");
  publish("", hub.url("/wiki.md"));
  EXPECT_EQ(call("POST", "/api/wiki").body, "# Вики сервера\n");
  EXPECT_EQ(call("GET", "/api/wiki").body, "# Вики сервера\n");
  EXPECT_EQ(hub.count("/wiki.md"), 1);
}

// The page's renderer knows level-1 and level-2 headings, tables (header
// row, a separator row that it skips, body rows), dash lists, paragraphs,
// **bold** and `code`; the built-in wiki also uses "### " subsections.
// Anything else would reach the player as stray marks or lose a table row.
TEST(DefaultWiki, UsesOnlyTheRenderersForms) {
  const std::string text(defaultWiki());
  ASSERT_GT(text.size(), 20000u);
  EXPECT_LT(text.size(), 23000u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("@TELVO_SITE_URL@"), std::string::npos) << "site address not filled in";
  EXPECT_NE(text.find(TELVO_TEST_SITE_URL), std::string::npos);
  EXPECT_TRUE(text.starts_with("# Добро пожаловать в Тэлво\n"));

  std::istringstream in(text);
  std::string line, prev;
  int lineNo = 0, h1 = 0;
  std::vector<std::string> sections;
  bool inTable = false;
  int tableRow = 0;
  const std::regex separator(R"(^\|( *:?-+:? *\|)+$)");
  while (std::getline(in, line)) {
    ++lineNo;
    SCOPED_TRACE("line " + std::to_string(lineNo) + ": " + line);
    const bool tableLine = line.starts_with("|");
    if (tableLine) {
      tableRow = inTable ? tableRow + 1 : 0;
      if (tableRow == 1) {
        EXPECT_TRUE(std::regex_match(line, separator)) << "a table's second row is skipped";
      }
      EXPECT_TRUE(line.ends_with("|"));
    } else if (inTable) {
      EXPECT_GE(tableRow, 2) << "a table without body rows";
    }
    inTable = tableLine;
    if (line.starts_with("#")) {
      EXPECT_TRUE(line.starts_with("# ") || line.starts_with("## ") || line.starts_with("### "));
      if (line.starts_with("# ")) ++h1;
      if (line.starts_with("## ")) sections.push_back(line.substr(3));
    }
    // No numbered lists, quotes, links, images, italics or rules.
    EXPECT_FALSE(std::regex_search(line, std::regex(R"(^\s*\d+[.)]\s)")));
    EXPECT_FALSE(line.starts_with(">"));
    EXPECT_EQ(line.find("]("), std::string::npos);
    EXPECT_FALSE(line.starts_with("---"));
    EXPECT_FALSE(line.starts_with("+ "));
    // Code and bold marks come in pairs on one line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '`') % 2, 0);
    std::string noBold = std::regex_replace(line, std::regex(R"(\*\*[^*]+\*\*)"), "");
    const std::string item = std::regex_replace(noBold, std::regex(R"(^\s*[-*]\s)"), "");
    EXPECT_EQ(item.find('*'), std::string::npos) << "an asterisk outside a bold run";
    EXPECT_FALSE(line.starts_with(" ") && !std::regex_search(line, std::regex(R"(^\s*-\s)")))
        << "indented text is not code here";
  }
  EXPECT_EQ(h1, 1);
  const std::vector<std::string> want = {"Первые шаги",
                                         "Народы",
                                         "Призвание (классы)",
                                         "Ремёсла",
                                         "Артефакты",
                                         "Руины и Скрижали",
                                         "Ордена",
                                         "Времена года",
                                         "Ночь Сердца — финал сезона",
                                         "Температура и жажда",
                                         "Страны и экономика",
                                         "Летопись",
                                         "Безопасность построек",
                                         "Скины",
                                         "Полезные команды",
                                         "Новые возможности сборки",
                                         "Правила"};
  EXPECT_EQ(sections, want);
}

TEST_F(CompanionRoutes, ServerStatusFromTheManifestsServerCachedAcrossRequests) {
  auto zero = call("GET", "/api/server");
  EXPECT_EQ(zero.body, R"({"online":false,"players":0,"max":0,"ping":0,"motd":"","names":null,"version":""})"
                       "\n");
  fakes::FakeGameServer game(fakes::GameReply::normal(fakes::sampleStatusJSON()));
  auto m = std::make_shared<pack::Manifest>();
  m->Server = "127.0.0.1:" + std::to_string(game.port());
  shared.setManifest(m);
  auto first = call("GET", "/api/server");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_TRUE(first.body.starts_with(R"({"online":true,"players":3,"max":50,"ping":)")) << first.body;
  EXPECT_EQ(call("POST", "/api/server").body, first.body);
  EXPECT_EQ(game.connections(), 1);
}

}  // namespace
}  // namespace telvo::app
