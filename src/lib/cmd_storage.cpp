// Wrappers of the storage commands.
#include "fsops/batch_records.h"
#include "lib/commands.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

void files_apply_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_apply", [](Ctx& c) -> Res<std::vector<fsops::OpResult>> {
    auto ops = c.arg("ops", [](const json::Json& v) { return json::read_list(v, fsops::read_op); });
    if (ops.empty()) return std::vector<fsops::OpResult>{};
    return fail(trf("Der Befehl {} ist in dieser Version noch nicht verfügbar.",
                    "The command {} is not available in this version yet.", "files_apply"));
  });
}

}  // namespace tolvenar::lib
