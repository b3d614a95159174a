// Which URLs the Outlook provider requests, and which cursors it refuses to follow.
#include <gtest/gtest.h>
#include "net/url.h"
#include "providers/outlook/graph_endpoint.h"

namespace tidewell::providers::outlook {
namespace {

TEST(GraphEndpoint, IdsBecomeSinglePathSegments) {
  EXPECT_EQ(net::encode_path_segment("AAMkAD-_.~09"), "AAMkAD-_.~09");
  EXPECT_EQ(net::encode_path_segment("a/b+c=="), "a%2Fb%2Bc%3D%3D");
  EXPECT_EQ(net::encode_path_segment("../me?x=1#y"), "..%2Fme%3Fx%3D1%23y");
  EXPECT_EQ(net::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(net::encode_path_segment("\xC3\xA9 %"), "%C3%A9%20%25");
  auto graph = GraphEndpoint::create(kGraphProductionOrigin);
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->me_url(), "https://graph.microsoft.com/v1.0/me");
  EXPECT_EQ(graph->first_page_url("in/box"),
            "https://graph.microsoft.com/v1.0/me/mailFolders/in%2Fbox/messages?$top=50&"
            "$orderby=receivedDateTime%20desc&$select=id,conversationId,subject,bodyPreview,body,from,toRecipients,"
            "ccRecipients,bccRecipients,receivedDateTime,isRead,flag,hasAttachments,internetMessageId");
}

TEST(GraphEndpoint, OnlyCursorsOfTheConfiguredOriginAreFollowed) {
  auto graph = GraphEndpoint::create("https://graph.example:8443/scope/");
  ASSERT_TRUE(graph) << graph.error().message;
  const std::string first = graph->first_page_url("f");
  EXPECT_TRUE(first.starts_with("https://graph.example:8443/scope/v1.0/me/mailFolders/f/messages?$top=50&")) << first;
  struct Case {
    std::optional<std::string> cursor;
    std::string url;
  } cases[] = {
      {std::nullopt, first},
      {"", first},
      {"12345", first},
      {"https://graph.example:8443/scope/v1.0/me/next?$skiptoken=A", "https://graph.example:8443/scope/v1.0/me/next?$skiptoken=A"},
      {"https://GRAPH.example:8443/elsewhere", "https://graph.example:8443/elsewhere"},
      {"HTTPS://graph.example:8443/scope/v1.0/me/next", first},
      {"http://graph.example:8443/scope/v1.0/me/next", first},
      {"https://graph.example/scope/v1.0/me/next", first},
      {"https://graph.example:9443/scope/v1.0/me/next", first},
      {"https://evil.example:8443/scope/v1.0/me/next", first},
      {"https://graph.example:8443@evil.example:8443/x", first},
      {" https://graph.example:8443/scope/x", first},
      // Read by other URL parsers as user "graph.example:8443\" at evil.example; sent in the
      // serialised form, which every parser reads as graph.example.
      {"https://graph.example:8443\\@evil.example/x", "https://graph.example:8443/@evil.example/x"},
      {"https://graph.example:8443:1/x", first},
  };
  for (const auto& c : cases) EXPECT_EQ(graph->page_url("f", c.cursor), c.url) << c.cursor.value_or("(none)");
}

TEST(GraphEndpoint, RefusesOriginsThatAreNotPlainHttpUrls) {
  for (std::string_view origin : {"", "graph.microsoft.com", "ftp://graph.example", "https://u:p@graph.example",
                                  "https://graph.example/?q=1", "https://:443"}) {
    auto graph = GraphEndpoint::create(origin);
    ASSERT_FALSE(graph) << origin;
    EXPECT_EQ(graph.error().kind, ErrorKind::Validation) << origin;
  }
}

}  // namespace
}  // namespace tidewell::providers::outlook
