/*
 * Turns a request path into a response built from Brotli-compressed table entries. serve_asset
 * drives the rest: it normalises the path, tries a list of keys in order, takes the bytes from the
 * caller's ready map or decompresses the entry, and for an HTML key joins the hash sources from
 * the table into the policy. Nothing is cached here, so a file absent from the ready map is
 * decompressed again for each request. The functions keep no state between calls; failure to find
 * or to decompress is an empty optional, which serve_asset answers by trying its next key.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <vector>

namespace tidewell::desktop {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the very end is copied as it is. In
    // "a%20b" the digits 2 and 0 give 2 * 16 + 0 = 32, a space; the extra step of 2 plus the
    // loop's own passes the whole escape. Output is not scanned again: "%2541" becomes "%41", not
    // "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  // This start value only lets the loop begin. The first call already has the whole stream, so a
  // decoder asking for more input means a truncated one: the loop ends and the result counts as a
  // failure.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is now the unused rest of the chunk: with 384 bytes left, 16384 - 384 = 16000
    // are appended.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  // Released before the result is examined, so that the failure return frees the decoder too.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

const EmbeddedFile* find_file(const AssetTable& table, std::string_view path) {
  for (const auto& file : table.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view path) {
  const EmbeddedFile* file = find_file(table, path);
  if (file == nullptr) return std::nullopt;
  return decompress(file->brotli);
}

DecompressedFiles decompress_files(const AssetTable& table, std::span<const std::string_view> suffixes) {
  DecompressedFiles files;
  for (const auto& file : table.files) {
    for (std::string_view suffix : suffixes) {
      if (!file.path.ends_with(suffix)) continue;
      if (auto bytes = decompress(file.brotli)) files.emplace(std::string(file.path), std::move(*bytes));
      // One matching suffix is enough; going on would decompress the file again for a second
      // match.
      break;
    }
  }
  return files;
}

std::vector<HashSource> hash_sources_for(const AssetTable& table, std::string_view html_path) {
  std::vector<HashSource> sources(table.global_hashes.begin(), table.global_hashes.end());
  for (const auto& page : table.page_hashes) {
    // The search does not stop at a match, so several entries for one page all contribute.
    if (page.path == html_path) sources.insert(sources.end(), page.sources.begin(), page.sources.end());
  }
  return sources;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".txt", "text/plain"},
  };
  for (const auto& t : kTypes) {
    // The dot is part of the comparison, so ".mjs" and ".json" never match ".js" and the order of
    // the table does not matter. Case does: "A.HTML" gets the fallback type.
    if (path.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, std::span<const HashSource> hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // For "a; b" (size 4) the parts are "a" and " b", and start goes 0, 2, 5, which ends the loop.
  // An empty policy passes once and yields no directive.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) directives.emplace_back(part);
    start = end + 1;
  }
  auto add = [&](std::string_view name, std::string_view source) {
    for (auto& directive : directives) {
      // The space after the name keeps "script-src-elem" from being taken for "script-src"; the
      // bare name matches a directive without sources.
      if (directive == name || directive.starts_with(std::string(name) + " ")) {
        directive += " ";
        directive += source;
        return;
      }
    }
    directives.push_back(std::string(name) + " " + std::string(source));
  };
  for (const auto& hash : hashes) {
    if (hash.source.empty()) continue;
    add(hash.kind == HashKind::Script ? "script-src" : "style-src", hash.source);
  }
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

ServedAsset serve_asset(const AssetTable& table, std::string_view request_path, std::string_view policy,
                        const DecompressedFiles* decompressed) {
  std::string_view trimmed = request_path;
  // Removed before decoding, so an escaped "%2F" at the end stays in the name, whereas the leading
  // slash is tested after decoding and may have been escaped.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name = percent_decode(trimmed);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";

  // "/docs/" becomes "docs" and is tried as "/docs", "/docs.html", "/docs/index.html" and
  // "/index.html". Keys are compared with table paths as plain text, so ".." has no special
  // meaning.
  for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    const std::string key = "/" + candidate;
    std::optional<std::string> bytes;
    if (decompressed != nullptr) {
      // Copied rather than moved, because the map stays in use for later requests.
      if (const auto ready = decompressed->find(key); ready != decompressed->end()) bytes = ready->second;
    }
    if (!bytes) bytes = asset_bytes(table, key);
    if (!bytes) continue;
    ServedAsset served;
    served.path = key;
    served.content_type = std::string(content_type_for(key));
    served.body = std::move(*bytes);
    // Judged by the key that answered, not by the request: "/docs" served from "/docs/index.html"
    // gets that page's hashes.
    if (key.ends_with(".html")) {
      const auto hashes = hash_sources_for(table, key);
      served.content_security_policy = policy_with_hashes(policy, hashes);
    }
    return served;
  }
  ServedAsset missing;
  missing.status = 500;
  missing.content_type = "text/plain";
  missing.body = "asset not found: " + name;
  return missing;
}

}  // namespace tidewell::desktop
