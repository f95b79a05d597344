// Wrappers of the file index commands.
#include <algorithm>

#include "index/file_index.h"
#include "index/records.h"
#include "lib/commands.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

void files_index_list_command(App& app, CommandCall&& call) {
  blocking_command(app, std::move(call), "files_index_list", [](Ctx& c) {
    auto root_id = c.arg("rootId", json::read_string);
    // An empty relative path stands for the root folder itself, so a call with only a rootId lists
    // the top level.
    auto rel = c.opt("rel", json::read_string).value_or("");
    auto sort = c.opt("sort", index::read_sort_key).value_or(index::SortKey::kName);
    bool desc = c.opt("desc", json::read_bool).value_or(false);
    uint64_t offset = c.opt("offset", json::read_int<uint64_t>).value_or(0);
    // Without a limit a page has up to 200 entries; 9000 is cut to 5000, and 0 stays 0. Negative
    // numbers do not get this far, as the argument reader refuses them.
    uint64_t limit = std::min<uint64_t>(c.opt("limit", json::read_int<uint64_t>).value_or(200), 5000);
    // The folder is loaded before the page is read, so the page can draw on what was loaded. The
    // result of loading is dropped on purpose: list_page alone decides the answer, which is null
    // for an unknown root.
    auto idx = c.state<index::FileIndex>("index");
    (void)idx->load_folder(root_id, rel);
    return idx->list_page(root_id, rel, sort, desc, offset, limit);
  });
}

void files_index_search_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_index_search", [](Ctx& c) {
    auto query = c.arg("query", json::read_string);
    // Without a scope the search runs with a default-constructed one.
    auto scope = c.opt("scope", index::read_search_scope).value_or(index::SearchScope{});
    // 100 when left out, at most 2000; a limit of 0 is kept and gives an empty result.
    uint64_t limit = std::min<uint64_t>(c.opt("limit", json::read_int<uint64_t>).value_or(100), 2000);
    auto idx = c.state<index::FileIndex>("index");
    return idx->search(query, scope, limit);
  });
}

void files_index_stat_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_index_stat", [](Ctx& c) {
    auto root_id = c.arg("rootId", json::read_string);
    auto rel = c.arg("rel", json::read_string);
    return c.state<index::FileIndex>("index")->stat(root_id, rel);
  });
}

void files_index_stats_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_index_stats", [](Ctx& c) {
    auto root_id = c.arg("rootId", json::read_string);
    auto rels = c.arg("rels", json::read_string_list);
    // The answer lines up with the request: three unknown paths give three nulls, not an error.
    return c.state<index::FileIndex>("index")->stats(root_id, rels);
  });
}

void files_index_status_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "files_index_status", [](Ctx& c) -> Res<std::vector<index::RootStatus>> {
    auto list = c.state<index::FileIndex>("index")->status();
    // File names on Linux may hold arbitrary bytes, but JSON text must be UTF-8. One such root
    // path therefore refuses the whole list.
    for (const auto& s : list)
      if (!json::is_utf8(s.path)) return fail("path contains invalid UTF-8 characters");
    return list;
  });
}

}  // namespace tolvenar::lib
