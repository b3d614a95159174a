// Build step: turns the page's build output (web/dist) into a C++ source file holding every
// file Brotli-compressed, the CSP hash source of every script and the hash sources of each HTML
// file's inline scripts and styles. Refuses a missing output, and an output older than any of
// the page's sources, so an old page never ships silently.
//
//   embed_assets <dist folder> <output .cpp> <source file or folder>...
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + b64 + "'";
}

std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct InlineHashes {
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};

// The contents of <script> elements without a src attribute and of <style> elements: what a
// policy must name by hash for them to run.
InlineHashes inline_hashes(const std::string& html) {
  InlineHashes found;
  const std::string text = lower(html);
  for (std::string tag : {"script", "style"}) {
    std::size_t at = 0;
    while ((at = text.find("<" + tag, at)) != std::string::npos) {
      const std::size_t open_end = text.find('>', at);
      if (open_end == std::string::npos) break;
      const std::size_t close = text.find("</" + tag, open_end);
      if (close == std::string::npos) break;
      const std::string attributes = text.substr(at, open_end - at);
      const bool external = tag == "script" && attributes.find(" src=") != std::string::npos;
      if (!external && close > open_end + 1) {
        const std::string body = html.substr(open_end + 1, close - open_end - 1);
        (tag == "script" ? found.scripts : found.styles).push_back(sha256_source(body));
      }
      at = close;
    }
  }
  return found;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

fs::file_time_type newest_source(const std::vector<fs::path>& sources, fs::path& which) {
  fs::file_time_type newest = fs::file_time_type::min();
  auto consider = [&](const fs::path& p) {
    const auto t = fs::last_write_time(p);
    if (t > newest) {
      newest = t;
      which = p;
    }
  };
  for (const auto& source : sources) {
    if (!fs::exists(source)) continue;
    if (fs::is_directory(source)) {
      for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.is_regular_file()) consider(entry.path());
      }
    } else {
      consider(source);
    }
  }
  return newest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: embed_assets <dist> <output.cpp> <sources>...\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  std::vector<fs::path> sources(argv + 3, argv + argc);

  if (!fs::is_regular_file(dist / "index.html")) {
    std::cerr << "embed_assets: " << (dist / "index.html").string()
              << " is missing: run `npm ci && npm run build` in web/ first\n";
    return 1;
  }
  std::map<std::string, fs::path> files;  // request path -> file
  fs::file_time_type oldest_output = fs::file_time_type::max();
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    files["/" + fs::relative(entry.path(), dist).generic_string()] = entry.path();
    oldest_output = std::min(oldest_output, fs::last_write_time(entry.path()));
  }
  fs::path newest_path;
  if (newest_source(sources, newest_path) > oldest_output) {
    std::cerr << "embed_assets: " << dist.string() << " is older than " << newest_path.string()
              << ": run `npm run build` in web/ again\n";
    return 1;
  }

  std::ostringstream cpp;
  cpp << "// Generated by embed_assets from the page's build output. Do not edit.\n"
      << "#include \"assets/asset_table.h\"\n\nnamespace tidewell::desktop {\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::map<std::string, InlineHashes> page_hashes;
  int index = 0;
  std::ostringstream entries;
  for (const auto& [path, file] : files) {
    const std::string bytes = read_file(file);
    const std::string packed = brotli(bytes);
    if (packed.empty() && !bytes.empty()) {
      std::cerr << "embed_assets: could not compress " << file.string() << "\n";
      return 1;
    }
    if (path.ends_with(".js")) script_hashes.push_back(sha256_source(bytes));
    if (path.ends_with(".html")) page_hashes[path] = inline_hashes(bytes);
    cpp << "const unsigned char kFile" << index << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) cpp << "\n";
      cpp << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
    }
    cpp << "0};\n";
    entries << "    {" << cpp_string(path) << ", {kFile" << index << ", " << packed.size() << "}},\n";
    ++index;
  }
  cpp << "\nconst EmbeddedFile kFiles[] = {\n" << entries.str() << "};\n\n";
  cpp << "const HashSource kGlobalHashes[] = {\n";
  for (const auto& h : script_hashes) cpp << "    {HashKind::Script, " << cpp_string(h) << "},\n";
  if (script_hashes.empty()) cpp << "    {HashKind::Script, \"\"},\n";
  cpp << "};\n";
  int page = 0;
  std::ostringstream pages;
  for (const auto& [path, hashes] : page_hashes) {
    cpp << "const HashSource kPage" << page << "[] = {\n";
    for (const auto& h : hashes.scripts) cpp << "    {HashKind::Script, " << cpp_string(h) << "},\n";
    for (const auto& h : hashes.styles) cpp << "    {HashKind::Style, " << cpp_string(h) << "},\n";
    cpp << "    {HashKind::Script, \"\"}};\n";
    pages << "    {" << cpp_string(path) << ", {kPage" << page << ", " << hashes.scripts.size() + hashes.styles.size()
          << "}},\n";
    ++page;
  }
  cpp << "const PageHashSources kPages[] = {\n" << pages.str() << "};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table{kFiles, {kGlobalHashes, " << script_hashes.size() << "}, kPages};\n"
      << "  return table;\n}\n\n}  // namespace tidewell::desktop\n";

  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << cpp.str();
    if (!out) {
      std::cerr << "embed_assets: cannot write " << temporary.string() << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output);
  return 0;
}
