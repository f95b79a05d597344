/*
 * Settles a call once: copies of a reply share one state, and the first to set its done flag under
 * the lock delivers.
 */
#include "lib/call.h"

namespace tolvenar::lib {

void CallReply::fail(const std::string& message) {
  std::string text;
  if (!skarnel::json::append_string(text, message)) {
    text.clear();
    skarnel::json::append_string(text, "invalid UTF-8 in error text");
  }
  send(ReplyKind::kError, std::move(text));
}

bool CallReply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void CallReply::send(ReplyKind kind, std::string body) {
  if (!state_) return;
  ReplySink sink;
  {
    std::lock_guard lock(state_->mu);
    if (state_->done) return;
    state_->done = true;
    // Moved out so the sink runs after the lock is released; a sink that asks answered() would
    // otherwise deadlock.
    sink = std::move(state_->sink);
  }
  if (sink) sink(kind, std::move(body));
}

}  // namespace tolvenar::lib
