/*
 * Fills in one Message through chained setters, so a test names just the fields it cares about.
 * The constructor sets a complete starting state, a read inbox message from Ann Lee, and setters
 * then overwrite or append to it. The finished message is copied out by build() or by the implicit
 * conversion, which lets a chain stand directly where a Message is wanted.
 */
#pragma once
// Small messages for the search tests, built field by field.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "records/content.h"

namespace tidewell::testing {

class MessageBuilder {
 public:
  explicit MessageBuilder(std::string id) {
    m_.id = std::move(id);
    // Built from m_.id because id was moved from just above; "a" gives "thr_a".
    m_.thread_id = "thr_" + m_.id;
    m_.account_id = "acc_gmail_1";
    m_.folder_id = "acc_gmail_1_inbox";
    m_.from = Recipient{std::string("Ann Lee"), "ann@example.com"};
    m_.is_read = true;
  }
  MessageBuilder& subject(std::string s) { return set(m_.subject, std::move(s)); }
  MessageBuilder& body(std::string s) { return set(m_.body_text, std::move(s)); }
  MessageBuilder& snippet(std::string s) { return set(m_.snippet, std::move(s)); }
  MessageBuilder& account(std::string s) { return set(m_.account_id, std::move(s)); }
  MessageBuilder& folder(std::string s) { return set(m_.folder_id, std::move(s)); }
  MessageBuilder& from(std::optional<std::string> name, std::string email) {
    m_.from = Recipient{std::move(name), std::move(email)};
    return *this;
  }
  MessageBuilder& to(std::optional<std::string> name, std::string email) {
    m_.to.push_back(Recipient{std::move(name), std::move(email)});
    return *this;
  }
  MessageBuilder& attachment(std::string filename) {
    Attachment a;
    // Numbered by the attachments already there, so the id must be made before the push_back:
    // "a_att0", then "a_att1".
    a.id = m_.id + "_att" + std::to_string(m_.attachments.size());
    a.message_id = m_.id;
    a.filename = std::move(filename);
    m_.attachments.push_back(std::move(a));
    m_.has_attachments = true;
    return *this;
  }
  MessageBuilder& at(std::int64_t seconds) {
    m_.received_at = Timestamp{seconds, 0};
    return *this;
  }
  MessageBuilder& unread() { return set(m_.is_read, false); }
  MessageBuilder& flagged() { return set(m_.is_flagged, true); }
  Message build() const { return m_; }
  operator Message() const { return m_; }

 private:
  template <typename T, typename V>
  MessageBuilder& set(T& field, V&& value) {
    field = std::forward<V>(value);
    return *this;
  }
  Message m_;
};

}  // namespace tidewell::testing
