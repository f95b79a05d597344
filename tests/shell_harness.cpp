// The real desktop shell with pages of its own, for the end-to-end test of what the shell itself
// promises a page: window notifications to their own page, windows made at run time, close
// requests answered late, windows whose web processes ended. Each page reports through the
// command "report"; every report is one line "[h] <label> <text>" on standard output.
//
// usage: shell_harness <storage folder>   (windows "one" and "two" are shown at start)
//        shell_harness <storage folder> desktop <file> <file>...
// The second form shows one window "src" and a toolkit drop target "target" beside it: a press
// of the pointer in "src" drags the files out of it, once the page has opened the folder picker
// twice (at a missing folder, then at the first file's folder) and the program chooser for the
// first file twice, one after the other.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include <gtk/gtk.h>

#include "openwith/openwith.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/drag.h"
#include "platform/shell/gtk_shell.h"

namespace {

using tolvenar::shell::IpcReply;
using tolvenar::shell::ReplyStatus;
using tolvenar::shell::Shell;
using tolvenar::shell::WindowSpec;

// One page for every window; `close=hide5` in its query answers a close request with hide after
// five seconds, `focus=1` asks for the focus once loaded.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const shell = window.__TOLVENAR_SHELL__;
const call = (cmd, args) => fetch(shell.ipc + encodeURIComponent(cmd), {method: "POST",
  headers: {"content-type": "application/json"}, body: JSON.stringify(args ?? {})})
  .then(async (r) => { const t = await r.text(); if (!r.ok) throw new Error(JSON.parse(t)); return t; });
const report = (text) => call("report", {text});
const query = new URLSearchParams(location.search);
window.__TOLVENAR_IPC__ = {
  event(name, payload) { report(`event ${name} ${JSON.stringify(payload)}`); },
  closeRequested() {
    report("close-requested");
    if (query.get("close") === "hide5")
      setTimeout(() => call("plugin:window|hide").then(() => report("hid")), 5000);
  },
};
window.harnessOpen = (spec) => call("open", spec).then(() => report(`opened ${spec.label}`),
                                                       (e) => report(`open-failed ${e.message}`));
(async () => {
  for (const e of ["tolvenar://resized", "tolvenar://moved", "tolvenar://focus"])
    await call("plugin:event|listen", {event: e});
  await report(`ready ${location.search} ${location.hash}`);
  if (query.get("focus")) await call("plugin:window|set_focus");
  if (query.get("name") === "two") {
    // An image aimed at the IPC endpoint: refused before it reaches any command.
    const img = new Image();
    img.onerror = () => report("img-probe error");
    img.onload = () => report("img-probe loaded");
    img.src = shell.ipc + "img-probe";
  }
  if (query.get("opens")) for (const spec of JSON.parse(query.get("opens"))) await harnessOpen(spec);
  if (query.get("desk")) desk();
})();
async function desk() {
  const files = JSON.parse(query.get("files"));
  document.body.style.cssText = "margin:0;width:100vw;height:100vh;background:#36c";
  const folder = files[0].slice(0, files[0].lastIndexOf("/"));
  for (const [act, start] of [["pick", "/nonexistent"], ["pick", folder], ["choose"], ["choose"]])
    await call(act, {title: "Ordner wählen", start: start ?? "", path: files[0]});
  addEventListener("pointerdown", () => call("drag", {paths: files}).catch((e) => report(`drag error ${e.message}`)));
  report("drags ready");
}
</script></body></html>)";

void line(const std::string& label, const std::string& text) {
  std::printf("[h] %s %s\n", label.c_str(), text.c_str());
  std::fflush(stdout);
}

WindowSpec spec_of(std::string label, std::string page, bool visible) {
  WindowSpec s;
  s.label = std::move(label);
  s.page = std::move(page);
  s.title = s.label;
  s.width = 400;
  s.height = 300;
  s.centered = false;
  s.decorations = false;
  s.visible = visible;
  return s;
}

void on_dropped(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                gpointer) {
  std::string text = "drop";
  if (gchar** uris = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = uris; *u; ++u) text += std::string(" ") + *u;
    g_strfreev(uris);
  }
  line("target", text);
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

// A plain toolkit window that takes URI lists, as a file manager's folder view does.
void make_drop_target() {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "target");
  gtk_window_set_default_size(GTK_WINDOW(w), 300, 300);
  gtk_window_move(GTK_WINDOW(w), 900, 100);
  GtkTargetEntry uri{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(w, GTK_DEST_DEFAULT_ALL, &uri, 1, GDK_ACTION_COPY);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(on_dropped), nullptr);
  gtk_widget_show_all(w);
}

// The program the type information names for the file's type ("-" for none); cached until the
// program chooser empties the cache.
std::string program_of(const std::string& path) {
  auto info = tolvenar::openwith::files_type_info({tolvenar::openwith::file_extension(path)});
  return info.empty() || !info[0].app_name ? "-" : *info[0].app_name;
}

void reply_null(const tolvenar::shell::IpcResponder& respond) {
  respond({ReplyStatus::kOk, "application/json", "null"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  Shell* shell = nullptr;
  tolvenar::shell::ShellConfig cfg;
  cfg.app_id = "app.tolvenar.doraduza.harness";
  cfg.console_to_stdout = true;
  cfg.webview_data_dir = dir + "/webview";
  cfg.webview_cache_dir = dir + "/cache";
  // Window "one" opens "three" (hidden, with query and fragment), then asks for the same label
  // again; "three" answers a close request late.
  nlohmann::json opens = nlohmann::json::array(
      {{{"label", "three"}, {"page", "page.html?name=three&close=hide5#/frag/x"}, {"visible", true}},
       {{"label", "three"}, {"page", "page.html"}, {"visible", true}}});
  std::string one_page = "page.html?name=one&opens=";
  for (unsigned char c : opens.dump()) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    one_page += buf;
  }
  cfg.windows = {spec_of("one", one_page, true), spec_of("two", "page.html?name=two&focus=1", true)};
  cfg.windows[1].centered = false;
  const bool desktop = argc > 2 && std::string(argv[2]) == "desktop";
  if (desktop) {
    nlohmann::json files = nlohmann::json::array();
    for (int i = 3; i < argc; ++i) files.push_back(argv[i]);
    std::string page = "page.html?name=src&desk=1&files=";
    for (unsigned char c : files.dump()) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      page += buf;
    }
    cfg.windows = {spec_of("src", page, true)};
  }
  cfg.serve_asset = [](std::string_view) { return tolvenar::shell::AssetReply{200, "text/html", kPage, {}}; };
  cfg.permit = [](std::string_view, const tolvenar::shell::IpcRequest&) { return true; };
  cfg.on_foreign_navigation = [](std::string_view url) { line("-", "opener " + std::string(url)); };
  cfg.on_command = [&shell](tolvenar::shell::IpcRequest rq, tolvenar::shell::IpcResponder respond) {
    auto args = nlohmann::json::parse(rq.body, nullptr, false);
    if (rq.command == "report" && args.is_object() && args["text"].is_string()) {
      line(rq.window_label, args["text"].get<std::string>());
      respond({ReplyStatus::kOk, "application/json", "null"});
    } else if (rq.command == "open" && args.is_object()) {
      auto error = shell->create_window(
          spec_of(args.value("label", ""), args.value("page", ""), args.value("visible", false)));
      if (error)
        respond({ReplyStatus::kError, "application/json", nlohmann::json(*error).dump()});
      else
        respond({ReplyStatus::kOk, "application/json", "null"});
    } else if (rq.command == "drag" && args.is_object()) {
      auto paths = args["paths"].get<std::vector<std::string>>();
      shell->with_native_window(rq.window_label, [paths, respond, l = rq.window_label](void* w) {
        tolvenar::shell::drag_out_paths(w, paths, [respond, l](std::expected<std::string, std::string> r) {
          line(l, "drag " + (r ? *r : "error " + r.error()));
          reply_null(respond);
        });
      });
    } else if (rq.command == "pick" && args.is_object()) {
      auto title = args.value("title", ""), start = args.value("start", "");
      shell->with_native_window(rq.window_label, [title, start, respond, l = rq.window_label](void* w) {
        tolvenar::shell::pick_folder_dialog(w, title, start, [respond, l](std::optional<std::string> chosen) {
          line(l, "pick " + (chosen ? nlohmann::json(*chosen).dump() : "null"));
          reply_null(respond);
        });
      });
    } else if (rq.command == "choose" && args.is_object()) {
      auto path = args.value("path", "");
      shell->with_native_window(rq.window_label, [path, respond, l = rq.window_label](void* w) {
        line(l, "type " + program_of(path));
        tolvenar::openwith::open_with_dialog(w, path, [respond, l, path](tolvenar::Res<bool> r) {
          line(l, "choose " + (r ? std::string(*r ? "true" : "false") : "error " + r.error()));
          line(l, "type " + program_of(path));
          reply_null(respond);
        });
      });
    } else {
      line(rq.window_label, "routed " + rq.method + " " + rq.command);
      respond({ReplyStatus::kError, "application/json", "\"unknown\""});
    }
  };
  cfg.on_ready = [&shell, desktop]() -> std::optional<std::string> {
    if (desktop) {
      make_drop_target();
      return std::nullopt;
    }
    for (const char* l : {"one", "two"})
      shell->on_window_event(l, [l](tolvenar::shell::WindowEvent e) {
        line(l, e == tolvenar::shell::WindowEvent::kDestroyed ? "hook destroyed" : "hook focus");
      });
    return std::nullopt;
  };
  return tolvenar::shell::run_gtk_shell(std::move(cfg), {argv[0]}, [&shell](Shell& s) { shell = &s; });
}
