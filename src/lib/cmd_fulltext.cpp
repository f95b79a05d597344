// Wrappers of the content index commands.
#include <algorithm>

#include "fulltext/fulltext.h"
#include "index/file_index.h"
#include "lib/commands.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

void files_fulltext_search_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_fulltext_search", [](Ctx& c) {
    auto query = c.arg("query", json::read_string);
    // A call without roots searches with an empty list and is not refused.
    auto roots = c.opt("roots", json::read_string_list).value_or(std::vector<std::string>{});
    // With no limit the value is 50, and a larger request is cut to kMaxHits without an error. A
    // limit of 0 stays 0. The explicit type lets std::min compare both values whatever type the
    // constant has.
    uint64_t limit =
        std::min<uint64_t>(c.opt("limit", json::read_int<uint64_t>).value_or(50), fulltext::kMaxHits);
    auto ft = c.state<fulltext::Fulltext>("fulltext");
    auto idx = c.state<index::FileIndex>("index");
    return ft->search(query, roots, limit, *idx);
  });
}

void files_fulltext_text_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_fulltext_text", [](Ctx& c) {
    auto root_id = c.arg("rootId", json::read_string);
    auto rel = c.arg("rel", json::read_string);
    auto ft = c.state<fulltext::Fulltext>("fulltext");
    // The index goes into the call together with the root id and the relative path, which name the
    // document between them.
    auto idx = c.state<index::FileIndex>("index");
    return ft->document_text(*idx, root_id, rel);
  });
}

void files_fulltext_set_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_fulltext_set", [](Ctx& c) -> Res<fulltext::FulltextStatus> {
    bool on = c.arg("enabled", json::read_bool);
    auto ft = c.state<fulltext::Fulltext>("fulltext");
    // The status is asked for only after the switch has succeeded, so the answer describes the
    // state after the change. If it fails, the caller gets the error and no status.
    if (auto r = ft->set_enabled(on); !r) return fail(r.error());
    return ft->status();
  });
}

void files_fulltext_status_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "files_fulltext_status",
               [](Ctx& c) { return c.state<fulltext::Fulltext>("fulltext")->status(); });
}

}  // namespace tolvenar::lib
