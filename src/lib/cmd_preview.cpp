// Wrappers of the preview commands.
#include <filesystem>

#include "extract/dwg.h"
#include "extract/extract.h"
#include "fsops/roots.h"
#include "lib/cmd_helpers.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "preview/cloud.h"
#include "preview/dwg_preview.h"
#include "preview/shell_image.h"
#include "preview/source.h"
#include "preview/temp_file.h"

namespace tolvenar::lib {

namespace fs = std::filesystem;

namespace {

// The source check every preview command makes: a copy in the preview folder, or a file inside a
// root that is not only in the cloud.
preview::SourceCheck local_source_check(std::shared_ptr<fsops::Roots> roots, fs::path folder) {
  // The lambda owns its own share of the roots and its own copy of the folder, so the check stays
  // usable after the command's locals are gone. Capturing references here would tie it to the
  // lifetime of the caller's variables.
  return [roots = std::move(roots),
          folder = std::move(folder)](const std::string& path) -> Res<preview::Source> {
    return preview::local_source(*roots, path, folder);
  };
}

}  // namespace

void preview_shell_image_command(App& app, CommandCall&& call) {
  // The lambda captures nothing. Inputs, shared state and the app all come through c, so the body
  // depends on no local of this wrapper, whose call has already been moved on.
  async_command(app, std::move(call), "preview_shell_image", [](Ctx& c) -> Res<Bytes> {
    auto path = c.arg("path", json::read_string);
    auto size = c.opt("size", json::read_int<uint32_t>);
    auto roots = c.state<fsops::Roots>("roots");
    preview::ShellImageSetup setup;
    setup.temp_folder = preview_folder(c.app);
    // The temp folder has to be set first, because the check takes a copy of it here. Swapped, the
    // check would compare paths with an empty folder.
    setup.local_source = local_source_check(roots, setup.temp_folder);
    std::error_code ec;
    // On Linux this link names the running program's own file. The error_code form reports a
    // failure without throwing, so it becomes this command's error text.
    setup.executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error_text(ec.value()));
    auto r = preview::preview_shell_image(path, size, setup);
    if (!r) return fail(r.error());
    // Built from a begin and end pair, so zero bytes inside the image are kept and do not end the
    // string.
    return Bytes{std::string(r->begin(), r->end())};
  });
}

void preview_dwg_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "preview_dwg", [](Ctx& c) -> Res<Bytes> {
    auto path = c.arg("path", json::read_string);
    auto roots = c.state<fsops::Roots>("roots");
    auto folder = preview_folder(c.app);
    // One folder value serves both as the place the check accepts copies from and as the folder
    // handed to the preview. The converter is passed in as a function.
    auto r = preview::preview_dwg(path, local_source_check(roots, folder), folder, dwg::to_dxf);
    if (!r) return fail(r.error());
    return Bytes{std::move(*r)};
  });
}

void preview_points_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "preview_points", [](Ctx& c) -> Res<preview::PointCloudInfo> {
    auto path = c.arg("path", json::read_string);
    auto size = c.opt("size", json::read_int<uint32_t>);
    auto roots = c.state<fsops::Roots>("roots");
    // The result is passed on as it is, error included, because the answer is a structure and not
    // raw bytes as in the image and drawing commands.
    return preview::preview_points(path, size, local_source_check(roots, preview_folder(c.app)));
  });
}

// The text the content index reads from a presentation or an OpenDocument file, for the preview
// of one that carries no picture of its first page: its slides, sheets or its one text in order.
void preview_office_text_command(App& app, CommandCall&& call) {
  async_command(
      app, std::move(call), "preview_office_text", [](Ctx& c) -> Res<std::vector<fulltext::TextPage>> {
        auto path = c.arg("path", json::read_string);
        auto roots = c.state<fsops::Roots>("roots");
        // The check is called directly, as this body needs the source itself and not a function to
        // hand on.
        auto source = preview::local_source(*roots, path, preview_folder(c.app));
        if (!source) return fail(source.error());
        // The name comes from the checked source's path, not from the requested one, and it
        // decides the kind.
        std::string name = fs::path(source->path).filename().string();
        auto kind = extract::content_kind(name);
        // Another kind of file is no failure: it answers an empty list, so the caller can tell "no
        // text to show" from an error.
        if (kind != extract::ContentKind::kPowerpoint && kind != extract::ContentKind::kOpendocument)
          return std::vector<fulltext::TextPage>{};
        auto text = extract::office_text(source->fd_path(), kind, name);
        if (!text) return fail(text.error());
        std::vector<fulltext::TextPage> pages;
        pages.reserve(text->pages.size());
        // Each page keeps the number it was given. The texts are moved out, so text must not be
        // read after this loop.
        for (auto& p : text->pages) pages.push_back({p.page, false, std::move(p.text)});
        return pages;
      });
}

void preview_temp_file_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "preview_temp_file", [](Ctx& c) -> Res<std::string> {
    return preview::preview_temp_file(request_body(c.body()), c.headers(), preview_folder(c.app));
  });
}

}  // namespace tolvenar::lib
