/*
 * Flattens a mail event into one payload of kind, account and number: 1 for new mail, 0 for flag
 * or folder changes, new_count for a finished sync.
 */
#include "records/events.h"

namespace tidewell {

MailEventPayload mail_event_payload(const MailEvent& event) {
  struct Visitor {
    MailEventPayload operator()(const NewMailEvent& e) const { return {"new_mail", e.account_id, 1}; }
    MailEventPayload operator()(const FlagsChangedEvent& e) const { return {"flags", e.account_id, 0}; }
    MailEventPayload operator()(const FoldersChangedEvent& e) const { return {"folders", e.account_id, 0}; }
    MailEventPayload operator()(const SyncedEvent& e) const { return {"synced", e.account_id, e.new_count}; }
  };
  // A new event kind in the variant needs its own overload in Visitor, or this call does not
  // compile.
  return std::visit(Visitor{}, event);
}

}  // namespace tidewell
