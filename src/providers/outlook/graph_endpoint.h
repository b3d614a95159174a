#pragma once
// Where Graph requests go: the configured Graph origin and the URLs built on it. Ids that go into
// a path are percent-encoded as one path segment, so an id can never reach another resource.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tidewell::providers::outlook {

inline constexpr std::string_view kGraphProductionOrigin = "https://graph.microsoft.com";

// The query of a first message page: the newest 50 messages with only the members the conversion
// reads. Newest first is asked for, not left to Graph's default: the sync takes the page for the
// folder's newest messages when it looks for the ones the server no longer has.
inline constexpr std::size_t kMessagePageSize = 50;  // the $top of the query below
inline constexpr std::string_view kMessagePageQuery =
    "$top=50&$orderby=receivedDateTime%20desc&$select=id,conversationId,subject,bodyPreview,body,from,toRecipients,"
    "ccRecipients,bccRecipients,receivedDateTime,isRead,flag,hasAttachments,internetMessageId";


class GraphEndpoint {
 public:
  // origin: "scheme://host[:port]" with an optional path prefix and no query (tests put their
  // fake server's scope there). Errors: Validation when it is not an absolute http(s) URL of
  // that form.
  [[nodiscard]] static Result<GraphEndpoint> create(std::string_view origin);

  // origin + "/v1.0/me" + rest.
  std::string me_url(std::string_view rest = "") const;
  // origin + "/v1.0/$batch", where several requests go as one.
  std::string batch_url() const;
  // The first page of a folder's messages.
  std::string first_page_url(std::string_view folder_id) const;
  // The URL of a page: the cursor itself when it is an absolute URL of this endpoint's scheme,
  // host and port (a next link that an earlier page gave), otherwise the folder's first page.
  // A cursor naming any other place is never requested: the request would carry the token there.
  std::string page_url(std::string_view folder_id, const std::optional<std::string>& cursor) const;
  // The URL in its serialised form when it is an absolute URL of this endpoint's scheme, host and
  // port; none otherwise.
  std::optional<std::string> same_origin_url(std::string_view url) const;

 private:
  std::string base_;  // the origin text without a trailing "/"
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
};

}  // namespace tidewell::providers::outlook
