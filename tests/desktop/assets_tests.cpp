// The asset table as the tidewell:// scheme answers it: look-up with its fallbacks, content
// types, and the policy header on HTML only, holding the hash of the script actually served.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "assets/asset_table.h"
#include "config/context.h"
#include "desktop/brotli_text.h"

namespace tidewell::desktop {
namespace {

using testing::brotli;

// Builds the quoted source expression a policy uses to name a script by its content. The 32 digest
// bytes become 44 base64 characters; EVP_EncodeBlock also writes a closing NUL, which the 64-byte
// buffer has room for and the resize to the returned length cuts off.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length))));
  return "'sha256-" + b64 + "'";
}

// Keeps empty pieces, and text without the separator comes back whole as one piece. The separator
// must not be empty, or start would not advance and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + separator.size();
  }
}

TEST(EmbeddedAssets, LookUpWithFallbacksAndContentTypes) {
  const AssetTable& table = embedded_assets();
  struct Case {
    std::string request;
    std::string answered_by;
    std::string type;
  };
  // The hashed names under /assets/ belong to the embedded build and appear again in the checks of
  // the page's HTML below and in the policy test, so they have to change together when the assets
  // do.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},  // the ".html" fallback
      {"/index.html/", "/index.html", "text/html"},  // one trailing "/" removed
      {"/no/such/file.png", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/assets/index-Ca47u7_g.js", "/assets/index-Ca47u7_g.js", "text/javascript"},
      {"/assets/index-BxF09W_P.css", "/assets/index-BxF09W_P.css", "text/css"},
      {"/assets/index%2DBxF09W_P.css", "/assets/index-BxF09W_P.css", "text/css"},  // percent-escapes decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const ServedAsset served = serve_asset(table, c.request, kContentSecurityPolicy);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.path, c.answered_by);
    EXPECT_EQ(served.content_type, c.type);
    // Comparing with the bytes of the expected file, not just its path, shows that a fallback
    // answers with the content of the file it names.
    EXPECT_EQ(served.body, asset_bytes(table, c.answered_by).value());
    // Scripts and styles must come without a policy, so the check runs in both directions for each
    // case.
    EXPECT_EQ(served.content_security_policy.has_value(), c.type == "text/html");
  }
  // The page has to refer to the same script and style names that the cases above request. Since
  // an unknown path is answered by the index page with status 200, a stale name in the HTML would
  // not show up as an error status.
  const std::string html = serve_asset(table, "/", kContentSecurityPolicy).body;
  EXPECT_NE(html.find("<title>Tidewell</title>"), std::string::npos);
  EXPECT_NE(html.find("src=\"/assets/index-Ca47u7_g.js\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/assets/index-BxF09W_P.css\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(EmbeddedAssets, PolicyOnHtmlNamesTheServedScriptByHash) {
  const AssetTable& table = embedded_assets();
  const ServedAsset script = serve_asset(table, "/assets/index-Ca47u7_g.js", kContentSecurityPolicy);
  ASSERT_EQ(script.status, 200);
  // The message frame's relay: a frame document inherits the page's policy, so its inline copy
  // runs only when the page's policy names it too.
  const ServedAsset relay = serve_asset(table, "/assets/frame-relay.js", kContentSecurityPolicy);
  // Status 200 alone does not prove the relay exists, because a missing path gets the index page
  // with 200 too. The look-up of its hash in the policy further down settles it.
  ASSERT_EQ(relay.status, 200);
  const ServedAsset page = serve_asset(table, "/", kContentSecurityPolicy);
  ASSERT_TRUE(page.content_security_policy.has_value());

  // Every script of the page is named, the start-up one and those of the parts fetched later.
  std::string scripts = "script-src 'self'";
  // Hashes are joined in the order of table.files, and the result is compared as one string, so
  // the served directive must list them in that same order, each after a single space.
  for (const EmbeddedFile& file : table.files) {
    if (file.path.ends_with(".js")) scripts += " " + sha256_source(asset_bytes(table, file.path).value());
  }
  const auto served = split(*page.content_security_policy, "; ");
  const auto configured = split(std::string(kContentSecurityPolicy), "; ");
  // Equal counts let the loop compare directives by position. They also show that the hashes were
  // merged into the existing script-src; a second directive appended for them would make ten.
  ASSERT_EQ(served.size(), 9u);
  ASSERT_EQ(configured.size(), 9u);
  for (std::size_t i = 0; i < served.size(); ++i) {
    if (configured[i].starts_with("script-src")) {
      EXPECT_EQ(served[i], scripts);
      EXPECT_NE(served[i].find(sha256_source(script.body)), std::string::npos);
      EXPECT_NE(served[i].find(sha256_source(relay.body)), std::string::npos);
    } else {
      // Adding hashes must leave the other directives exactly as configured.
      EXPECT_EQ(served[i], configured[i]);
    }
  }
  // These two are pinned as literal text because the loop above compares against the configured
  // policy and would accept a change made there.
  EXPECT_EQ(served[0], "default-src 'self' tidewell:");
  EXPECT_EQ(served[5], "connect-src 'self' tidewell:");
}

// Uses small made-up tables to reach cases the embedded one may not hold. The vectors and arrays
// are named locals that stay in place for the whole test while the table built from them is in
// use.
TEST(AssetTable, FolderIndexFallbackDamagedStreamAndMissingIndex) {
  const auto index = brotli("<p>home</p>");
  const auto docs = brotli("<p>docs</p>");
  const auto about = brotli("<p>about</p>");
  const std::vector<unsigned char> damaged = {0x1b, 0xff, 0x00, 0x12};
  const HashSource style[] = {{HashKind::Style, "'sha256-style'"}};
  const EmbeddedFile files[] = {{"/index.html", index},
                                {"/docs/index.html", docs},
                                {"/about.html", about},
                                {"/broken.css", damaged}};
  // Page hash sources are keyed by the path of the file that answers, "/about.html", while the
  // request below is "/about". The look-up must therefore use the resolved path.
  const PageHashSources pages[] = {{"/about.html", style}};
  const AssetTable table{files, {}, pages};

  // With and without the trailing "/", the request ends at "/docs/index.html"; "/about" instead
  // gains ".html".
  EXPECT_EQ(serve_asset(table, "/docs", "default-src 'self'").body, "<p>docs</p>");
  EXPECT_EQ(serve_asset(table, "/docs/", "default-src 'self'").body, "<p>docs</p>");
  EXPECT_EQ(serve_asset(table, "/about", "default-src 'self'").body, "<p>about</p>");
  // A stream that does not decompress counts as missing: the fallbacks answer.
  const ServedAsset broken = serve_asset(table, "/broken.css", "default-src 'self'");
  // Checking the path as well as the body shows that the index page answered, not an empty or
  // partly decompressed style sheet.
  EXPECT_EQ(broken.path, "/index.html");
  EXPECT_EQ(broken.body, "<p>home</p>");
  // A page's own hash sources go into the directive of their kind, created when missing.
  EXPECT_EQ(serve_asset(table, "/about", "default-src 'self'").content_security_policy.value(),
            "default-src 'self'; style-src 'sha256-style'");
  // The index page has no entry in pages and the table holds no script, so the policy comes back
  // unchanged.
  EXPECT_EQ(serve_asset(table, "/", "default-src 'self'").content_security_policy.value(), "default-src 'self'");

  // Without "/index.html" the last fallback has nothing to serve, which gives a plain-text 500
  // with no policy.
  const EmbeddedFile no_index[] = {{"/about.html", about}};
  const ServedAsset missing = serve_asset(AssetTable{no_index, {}, {}}, "/nothing", "default-src 'self'");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.content_type, "text/plain");
  EXPECT_FALSE(missing.content_security_policy.has_value());
}

// Runs the same requests with and without the map of decompressed files and expects equal answers,
// so the map may save work but must not change what is served.
TEST(AssetTable, FilesDecompressedAheadAnswerAsTheTableDoes) {
  const auto index = brotli("<p>home</p>");
  const auto script = brotli("console.log(1)");
  const auto font = brotli("wOF2");
  const std::vector<unsigned char> damaged = {0x1b, 0xff, 0x00, 0x12};
  const HashSource style[] = {{HashKind::Style, "'sha256-style'"}};
  const EmbeddedFile files[] = {
      {"/index.html", index}, {"/app.js", script}, {"/face.woff2", font}, {"/broken.css", damaged}};
  const PageHashSources pages[] = {{"/index.html", style}};
  const AssetTable table{files, {}, pages};

  // ".woff2" is left out on purpose: the font is a sound stream that stays out of the map and has
  // to be served from the table.
  const std::string_view suffixes[] = {".html", ".js", ".css"};
  const DecompressedFiles ahead = decompress_files(table, suffixes);
  // Only the files asked for, and never a stream that does not decompress.
  EXPECT_EQ(ahead.size(), 2u);
  EXPECT_EQ(ahead.at("/index.html"), "<p>home</p>");
  EXPECT_EQ(ahead.at("/app.js"), "console.log(1)");

  // The requests cover a file found in the map, one reached through a fallback, one not asked for,
  // one that failed to decompress, and one that does not exist.
  for (const char* request : {"/", "/index", "/app.js", "/face.woff2", "/broken.css", "/missing"}) {
    SCOPED_TRACE(request);
    const ServedAsset plain = serve_asset(table, request, "default-src 'self'");
    const ServedAsset served = serve_asset(table, request, "default-src 'self'", &ahead);
    EXPECT_EQ(served.status, plain.status);
    EXPECT_EQ(served.path, plain.path);
    EXPECT_EQ(served.content_type, plain.content_type);
    EXPECT_EQ(served.body, plain.body);
    // The index page has a style hash and the table holds a script, so equal policies show that
    // these hashes come out the same with the map present.
    EXPECT_EQ(served.content_security_policy, plain.content_security_policy);
  }
  // What was decompressed ahead is what is answered.
  DecompressedFiles changed = ahead;
  // The altered text differs from the table's, which proves the map is read. With equal content
  // the loop above would also pass if the map were ignored.
  changed["/app.js"] = "from memory";
  EXPECT_EQ(serve_asset(table, "/app.js", "default-src 'self'", &changed).body, "from memory");
}

TEST(ApplicationContext, WindowIdentityAndAccessTable) {
  const ApplicationContext context = build_context_on_large_stack(embedded_assets());
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Tidewell");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1360, 860));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(880, 560));
  EXPECT_EQ(context.identifier, "com.ostravine.tidewell");
  EXPECT_EQ(context.version, "0.2.3");
  // Access depends on three things together: the command, the window label and the flag. The next
  // lines change one at a time, and either a false flag or another label is enough to refuse.
  EXPECT_TRUE(context.access.allows("event|listen", "main", true));
  EXPECT_TRUE(context.access.allows("event|unlisten", "main", true));
  EXPECT_FALSE(context.access.allows("event|listen", "main", false));
  EXPECT_FALSE(context.access.allows("event|listen", "other", true));
  // "event|emit" is refused although two other event commands are allowed, so a grant covers a
  // single command and not its whole group.
  for (const char* refused : {"window|maximize", "window|close", "notification|notify", "opener|open_url",
                              "event|emit"}) {
    EXPECT_FALSE(context.access.allows(refused, "main", true)) << refused;
  }
}

}  // namespace
}  // namespace tidewell::desktop
