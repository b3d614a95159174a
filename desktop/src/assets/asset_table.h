#pragma once
// The page's files as the program carries them: Brotli streams compiled in at build time
// (embedded_assets(), generated from web/dist), and how a request of the tidewell:// scheme
// finds its bytes, its content type and, for HTML, its content security policy.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidewell::desktop {

enum class HashKind { Script, Style };

struct HashSource {
  HashKind kind = HashKind::Script;
  std::string_view source;  // 'sha256-<base64>'
};

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::span<const unsigned char> brotli;
};

struct PageHashSources {
  std::string_view path;
  std::span<const HashSource> sources;
};

struct AssetTable {
  std::span<const EmbeddedFile> files;
  std::span<const HashSource> global_hashes;  // added to the policy of every HTML file
  std::span<const PageHashSources> page_hashes;
};

// The table of the page built into this program.
const AssetTable& embedded_assets();

// The decompressed bytes of the file stored under exactly `path`; none when it is not stored
// or its stream does not decompress.
std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view path);

// Files decompressed ahead of their requests: table path ("/index.html") -> bytes.
using DecompressedFiles = std::unordered_map<std::string, std::string>;

// Every file of `table` whose path ends with one of `suffixes`, decompressed (a stream that does
// not decompress is left out).
DecompressedFiles decompress_files(const AssetTable& table, std::span<const std::string_view> suffixes);

// The global hash sources followed by the page's own.
std::vector<HashSource> hash_sources_for(const AssetTable& table, std::string_view html_path);

// "text/html" for .html, "text/javascript" for .js, "text/css" for .css, ...
std::string_view content_type_for(std::string_view path);

// The policy with every script hash source added to script-src and every style one to
// style-src (each directive is created when the policy lacks it).
std::string policy_with_hashes(std::string_view policy, std::span<const HashSource> hashes);

struct ServedAsset {
  int status = 200;
  std::string path;  // the table entry that answered, "" for the error answer
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
};

// Answers a request path: one trailing "/" removed, percent-escapes decoded, the leading "/"
// removed, "" meaning "index.html"; a path missing from the table falls back to path + ".html",
// path + "/index.html" and finally "index.html". Status 500 with a plain-text body when even
// that is missing. A file found in `decompressed` is answered from there.
ServedAsset serve_asset(const AssetTable& table, std::string_view request_path, std::string_view policy,
                        const DecompressedFiles* decompressed = nullptr);

}  // namespace tidewell::desktop
