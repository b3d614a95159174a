#include <fmt/core.h>

#include "sanitize/sanitizer.h"
#include "service/service.h"

namespace tidewell::service {

Result<ThreadDetail> MailService::thread_detail(std::string_view thread_id) const {
  TW_TRY_ASSIGN(auto thread, store_.get_thread(thread_id));
  if (!thread) return fail(ErrorKind::NotFound, fmt::format("thread {}", thread_id));
  // The reading pane never gets attachment contents; the attachment commands fetch them one at
  // a time. They are not even read out of the file: a conversation with a few large files would
  // otherwise take their whole size in memory each time it is shown.
  TW_TRY_ASSIGN(auto messages, store_.thread_messages_without_attachment_data(thread_id));
  for (auto& message : messages) {
    if (message.body_html) message.body_html = sanitize_html(*message.body_html, /*block_remote_images=*/true);
  }
  return ThreadDetail{std::move(*thread), std::move(messages)};
}

}  // namespace tidewell::service
