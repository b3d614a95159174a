/*
 * Lets tests steer and observe the peer servers through files under one directory, which are the
 * only state the two sides share here. Port files say where a peer listens, a route file per scope
 * says what the HTTPS peer answers, and JSON lines and raw logs say what the peers received. A
 * test sets routes or starts an IMAP log first, then runs its client, then reads the records back.
 * Files are read anew at each call, so a result is a snapshot of that moment. Most failures
 * surface as exceptions that end the test.
 */
#include "servers/peers.h"

#include <grp.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/base64.h"
#include "util/text.h"

namespace tidewell::peers {
namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file that cannot be opened gives an empty list, so a peer that has recorded nothing yet reads
// as "no requests"; a malformed line makes json::parse throw.
std::vector<json> read_json_lines(const std::string& path) {
  std::vector<json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

// Kept as a list of pairs, so repeated header names and their order survive.
Headers headers_from(const json& list) {
  Headers out;
  for (const auto& pair : list) out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return out;
}

}  // namespace

// An empty value counts as unset; otherwise the paths built from it would start at the file
// system's root.
std::string peers_dir() {
  const char* dir = std::getenv("TIDEWELL_PEERS_DIR");
  if (!dir || !*dir) throw std::runtime_error("TIDEWELL_PEERS_DIR is not set: run this program through ctest");
  return dir;
}

std::string test_ca_file() { return peers_dir() + "/certs/ca.pem"; }
std::string unrelated_ca_file() { return peers_dir() + "/certs/other-ca.pem"; }

std::uint16_t port(std::string_view peer, std::string_view name) {
  std::istringstream in(read_file(peers_dir() + "/" + std::string(peer) + "/ports.env"));
  std::string line;
  while (std::getline(in, line)) {
    // The whole name before the first "=" has to match: a line "HTTPS=8443" does not answer a
    // query for "HTTP".
    std::size_t eq = line.find('=');
    if (eq != std::string::npos && line.substr(0, eq) == name) {
      return static_cast<std::uint16_t>(std::stoi(line.substr(eq + 1)));
    }
  }
  throw std::runtime_error("no port " + std::string(name) + " for peer " + std::string(peer));
}

ImapSmtpConfig mail_account_config(std::string user, std::optional<std::string> password) {
  ImapSmtpConfig config;
  config.imap_host = "localhost";
  config.imap_port = port("mail", "IMAPS");
  config.imap_tls = true;
  config.smtp_host = "localhost";
  config.smtp_port = port("mail", "SMTP_IMPLICIT");
  config.smtp_tls = true;
  config.username = std::move(user);
  config.password = std::move(password);
  return config;
}

namespace {

std::filesystem::path user_home(std::string user) {
  // Dovecot takes user names in lower case (auth_username_format's default), homes included.
  std::transform(user.begin(), user.end(), user.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::filesystem::path(peers_dir()) / "mail" / "home" / user;
}

std::filesystem::path imap_log_dir(const std::string& user) { return user_home(user) / "rawlog"; }

// Dovecot works as nobody:nogroup (see dovecot.conf.in): the home and its log folder are theirs.
void give_to_mail_user(const std::filesystem::path& path) {
  const passwd* mail_user = ::getpwnam("nobody");
  const group* mail_group = ::getgrnam("nogroup");
  // Changing the owner to another user normally needs root, so a test that comes here without that
  // right fails with this error.
  if (!mail_user || !mail_group || ::chown(path.c_str(), mail_user->pw_uid, mail_group->gr_gid) != 0) {
    throw std::runtime_error("cannot give " + path.string() + " to nobody:nogroup");
  }
}

}  // namespace

// Makes Dovecot number a mailbox's messages afresh: the files that hold its UIDs and indexes are
// deleted, then doveadm rebuilds them from the messages, which stay in place.
void rebuild_mailbox_uids(const std::string& user, const std::string& mailbox) {
  namespace fs = std::filesystem;
  // Maildir++: the Inbox is the Maildir itself, every other mailbox a "." folder in it (named
  // without the INBOX. prefix of that layout).
  fs::path dir = user_home(user) / "Maildir";
  // "INBOX.Work" and "Work" both lead to the folder ".Work"; "INBOX" alone stays at the Maildir
  // itself.
  if (mailbox != "INBOX") dir /= "." + (mailbox.starts_with("INBOX.") ? mailbox.substr(6) : mailbox);
  // A mailbox without a folder is left alone, and doveadm does not run.
  if (!fs::exists(dir)) return;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The prefix also takes in companions such as dovecot.index.log and dovecot.index.cache, from
    // which old UIDs could otherwise come back.
    if (name == "dovecot-uidlist" || name.starts_with("dovecot.index")) fs::remove(entry.path());
  }
  const std::string command = "doveadm -c '" + (fs::path(peers_dir()) / "mail" / "dovecot.conf").string() +
                              "' force-resync -u '" + user + "' '" + mailbox + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Empties the user's log folder, so that imap_sessions sees just the sessions logged from here on.
// Call it before the client under test connects.
void start_imap_log(const std::string& user) {
  const auto dir = imap_log_dir(user);
  // Asked before create_directories, which makes the home too. A home that was already there keeps
  // its owner.
  const bool new_home = !std::filesystem::exists(dir.parent_path());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (new_home) give_to_mail_user(dir.parent_path());
  give_to_mail_user(dir);
}

// Gives one list of commands per logged session. The sessions come in directory order, which is
// unspecified, so a test cannot take the first as the earliest. The log folder must exist, or the
// iterator throws.
std::vector<std::vector<std::string>> imap_sessions(const std::string& user) {
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : std::filesystem::directory_iterator(imap_log_dir(user))) {
    if (entry.path().extension() != ".in") continue;
    // Each line: "{seconds}.{micro} {tag} {command}".
    std::istringstream in(read_file(entry.path().string()));
    std::vector<std::string> commands;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t tag = line.find(' ');
      // From "1700000000.123456 a1 UID FETCH 1:* FLAGS" the second space is found and "UID FETCH
      // 1:* FLAGS" kept. A line with a single space, such as the untagged DONE that ends an IDLE,
      // is dropped. With no space at all, npos is passed on, as npos + 1 would wrap to 0.
      const std::size_t command = tag == std::string::npos ? tag : line.find(' ', tag + 1);
      if (command != std::string::npos) commands.push_back(line.substr(command + 1));
    }
    out.push_back(std::move(commands));
  }
  return out;
}

// Names compare without regard to ASCII case, and the first match wins when a header is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals_ascii(n, name)) return v;
  }
  return std::nullopt;
}

FakeHttps::FakeHttps(std::string scope)
    : scope_(std::move(scope)), routes_file_(peers_dir() + "/https/routes/" + scope_ + ".json") {
  // Writes an empty list at once, so routes left under the same scope by an earlier run are gone
  // before the first request.
  set_routes({});
}

FakeHttps::~FakeHttps() { std::remove(routes_file_.c_str()); }

std::string FakeHttps::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port("https", "HTTPS")) + "/" + scope_ + std::string(path);
}

// Same port and scope as url(), but another loopback address, so a client sees a different host.
std::string FakeHttps::other_host_url(std::string_view path) const {
  return "https://127.0.0.2:" + std::to_string(port("https", "HTTPS")) + "/" + scope_ + std::string(path);
}

std::string FakeHttps::plain_url(std::string_view host, std::string_view path) const {
  return "http://" + std::string(host) + ":" + std::to_string(port("https", "HTTP")) + "/" + scope_ +
         std::string(path);
}

// Replaces the scope's whole list. Order is kept, as a guarding route has to stand before the ones
// it guards. Optional fields that are unset are left out of the JSON instead of being written as
// null.
void FakeHttps::set_routes(const std::vector<FakeRoute>& routes) {
  json list = json::array();
  for (const auto& route : routes) {
    json r = {{"method", route.method}, {"path", "/" + scope_ + route.path}, {"responses", json::array()}};
    if (route.query) r["query"] = *route.query;
    if (route.body_pattern) r["body_pattern"] = *route.body_pattern;
    if (route.body_over) r["body_over"] = *route.body_over;
    if (route.path_prefix) r["path_prefix"] = true;
    for (const auto& response : route.responses) {
      json headers = json::array();
      for (const auto& [name, value] : response.headers) headers.push_back({name, value});
      json out = {{"status", response.status}, {"headers", headers}, {"drop", response.drop}};
      // Bodies go as base64 so that any bytes (other charsets included) arrive unchanged.
      out["body_base64"] = base64_encode(response.body);
      if (response.reason) out["reason"] = *response.reason;
      if (response.delay.count() > 0) out["delay_ms"] = response.delay.count();
      if (response.authorize_code) out["authorize_redirect"] = {{"code", *response.authorize_code}};
      if (response.retry_after_date) out["retry_after_date_s"] = response.retry_after_date->count();
      r["responses"].push_back(out);
    }
    list.push_back(r);
  }
  // Written whole and renamed, so that the server never reads half a file.
  std::string tmp = routes_file_ + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename puts the file in
    // place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << list.dump();
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, routes_file_);
}

std::vector<RecordedRequest> FakeHttps::requests() const {
  std::vector<RecordedRequest> out;
  const std::string prefix = "/" + scope_;
  // The peer keeps each scope's requests in a file of its own, named as below.
  std::string file = scope_;
  // Scope "a/b c" becomes "a_b_c". This has to agree with the peer's own naming, or the list would
  // come back empty.
  for (char& c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  // Leading dots go: "..x" becomes "x". For a name of dots alone the search gives npos, which
  // erases everything, and "_" stands in.
  file.erase(0, file.find_first_not_of('.'));
  if (file.empty()) file = "_";
  for (const auto& r : read_json_lines(peers_dir() + "/https/requests/" + file + ".jsonl")) {
    std::string path = r.at("path").get<std::string>();
    // Different scopes can share a file ("a/b" and "a_b"), so the path decides. The added "/"
    // keeps scope "ab" from taking requests of "abc".
    if (path != prefix && !path.starts_with(prefix + "/")) continue;
    RecordedRequest rec;
    rec.method = r.at("method").get<std::string>();
    rec.path = path.substr(prefix.size());
    rec.query = r.at("query").get<std::string>();
    rec.headers = headers_from(r.at("headers"));
    rec.client_port = r.at("client_port").get<int>();
    // These fields may be absent from a record and then take the defaults, whereas at() throws for
    // a missing one.
    rec.connection = r.value("connection", 0);
    rec.request_on_connection = r.value("request_on_connection", 0);
    rec.in_flight = r.value("in_flight", 0);
    rec.local_address = r.value("local_address", std::string());
    rec.tls = r.value("tls", true);
    rec.body = base64_decode_lenient(r.at("body_base64").get<std::string>());
    out.push_back(std::move(rec));
  }
  return out;
}

int peak_in_flight(const std::vector<RecordedRequest>& requests) {
  int peak = 0;
  for (const auto& r : requests) peak = std::max(peak, r.in_flight);
  return peak;
}

// Counts connections by their first request: numbers 1, 2, 1, 3 give 2. A connection whose first
// request is not in the list goes uncounted.
int handshakes(const std::vector<RecordedRequest>& requests) {
  int count = 0;
  for (const auto& r : requests) count += r.request_on_connection == 1 ? 1 : 0;
  return count;
}

// Returns everything the SMTP peer has recorded, whichever test sent it, so a caller picks out its
// own messages, for example by recipient.
std::vector<SmtpRecord> smtp_received() {
  std::vector<SmtpRecord> out;
  for (const auto& r : read_json_lines(peers_dir() + "/mail/smtp-received.jsonl")) {
    SmtpRecord rec;
    rec.listener = r.at("listener").get<std::string>();
    rec.mail_from = r.at("mail_from").get<std::string>();
    rec.rcpt_tos = r.at("rcpt_tos").get<std::vector<std::string>>();
    // Null leaves the optional unset, which tells a session without a login from one with an empty
    // user name.
    if (!r.at("auth_user").is_null()) rec.auth_user = r.at("auth_user").get<std::string>();
    if (!r.at("auth_mechanism").is_null()) rec.auth_mechanism = r.at("auth_mechanism").get<std::string>();
    rec.tls = r.at("tls").get<bool>();
    rec.data = read_file(r.at("file").get<std::string>());
    out.push_back(std::move(rec));
  }
  return out;
}

// Gives a client that is connected and logged in, trusting the test CA as an extra; either step
// failing throws with the client's own message.
net::imap::Client imap_log_in(const std::string& user, const std::string& password) {
  net::imap::ClientOptions options;
  options.stream.extra_ca_file = test_ca_file();
  auto client = net::imap::Client::connect("localhost", port("mail", "IMAPS"), net::imap::Security::ImplicitTls, options);
  if (!client) throw std::runtime_error(client.error().message);
  if (auto in = client->login(user, password); !in) throw std::runtime_error(in.error().message);
  return std::move(*client);
}

}  // namespace tidewell::peers
