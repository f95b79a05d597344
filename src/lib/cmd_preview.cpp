// Wrappers of the preview commands.
#include <filesystem>

#include "fsops/roots.h"
#include "lib/cmd_helpers.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "preview/dwg_preview.h"
#include "preview/shell_image.h"
#include "preview/temp_file.h"

namespace tolvenar::lib {

namespace fs = std::filesystem;

namespace {

// INTERIM until the shared source check of the preview module lands: accepts copies in the
// preview folder and files inside a root; the cloud-placeholder refusal is not made here.
preview::SourceCheck interim_local_source(std::shared_ptr<fsops::Roots> roots, fs::path folder) {
  return [roots = std::move(roots),
          folder = std::move(folder)](const std::string& path) -> std::optional<std::string> {
    std::error_code e1, e2;
    fs::path file = fs::canonical(path, e1), base = fs::canonical(folder, e2);
    if (!e1 && !e2) {
      auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
      if (b == base.end() && f != file.end()) return std::nullopt;
    }
    if (!roots->contains(path))
      return trf("{} liegt außerhalb der Ablage.", "{} is outside the storage location.", path);
    return std::nullopt;
  };
}

}  // namespace

void preview_shell_image_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "preview_shell_image", [](Ctx& c) -> Res<Bytes> {
    auto path = c.arg("path", json::read_string);
    auto size = c.opt("size", json::read_int<uint32_t>);
    auto roots = c.state<fsops::Roots>("roots");
    preview::ShellImageSetup setup;
    setup.temp_folder = preview_folder(c.app);
    setup.local_source = interim_local_source(roots, setup.temp_folder);
    std::error_code ec;
    setup.executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error_text(ec.value()));
    auto r = preview::preview_shell_image(path, size, setup);
    if (!r) return fail(r.error());
    return Bytes{std::string(r->begin(), r->end())};
  });
}

void preview_dwg_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "preview_dwg", [](Ctx& c) -> Res<Bytes> {
    auto path = c.arg("path", json::read_string);
    auto roots = c.state<fsops::Roots>("roots");
    // INTERIM until the drawing reader lands: the conversion answers the not-available text.
    auto to_dxf = [](const std::string&) -> Res<std::string> {
      return fail(not_available("preview_dwg").error());
    };
    auto r = preview::preview_dwg(path, interim_local_source(roots, preview_folder(c.app)), to_dxf);
    if (!r) return fail(r.error());
    return Bytes{std::move(*r)};
  });
}

void preview_temp_file_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "preview_temp_file", [](Ctx& c) -> Res<std::string> {
    return preview::preview_temp_file(request_body(c.body()), c.headers(), preview_folder(c.app));
  });
}

}  // namespace tolvenar::lib
