// files_type_info's blocking part for 60 common extensions: cold (the type cache emptied before
// each batch) and warm (every extension cached), beside the same GIO lookups and icon loads made
// directly through GIO and a private icon theme in the same run. Prints the cold ratio and the
// warm time per batch.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "openwith/openwith.h"
#include "ratio_reporter.h"

namespace {

const std::vector<std::string> kExts = {
    "pdf", "doc", "docx", "xls",  "xlsx", "ppt",  "pptx", "odt", "ods", "odp", "txt",  "md",
    "csv", "rtf", "html", "htm",  "xml",  "json", "yaml", "ini", "log", "jpg", "jpeg", "png",
    "gif", "bmp", "tif",  "tiff", "svg",  "webp", "heic", "ico", "mp3", "wav", "flac", "ogg",
    "m4a", "mp4", "mkv",  "avi",  "mov",  "webm", "zip",  "7z",  "rar", "tar", "gz",   "bz2",
    "xz",  "iso", "eml",  "msg",  "vcf",  "ics",  "dwg",  "dxf", "ply", "las", "exe",  "sh"};

// What the command asks GIO and the icon theme for one extension, without its cache, the PNG
// texts and the search for `lp`.
void direct_lookup(GtkIconTheme* theme, const std::string& ext) {
  std::string name = "x." + ext;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  if (!type) return;
  g_free(g_content_type_get_description(type));
  auto load = [theme](GIcon* icon) {
    if (!icon) return;
    if (GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, 32, GTK_ICON_LOOKUP_FORCE_SIZE)) {
      if (GdkPixbuf* pix = gtk_icon_info_load_icon(info, nullptr)) g_object_unref(pix);
      g_object_unref(info);
    }
  };
  GIcon* icon = g_content_type_get_icon(type);
  load(icon);
  if (icon) g_object_unref(icon);
  if (GAppInfo* app = g_app_info_get_default_for_type(type, FALSE)) {
    g_app_info_get_display_name(app);
    load(g_app_info_get_icon(app));
    g_object_unref(app);
  }
  for (const char* p : {"application/pdf", "application/postscript", "text/plain", "image/jpeg", "image/png"})
    benchmark::DoNotOptimize(g_content_type_is_a(type, p));
  g_free(type);
}

void BM_TypeInfoCold(benchmark::State& state) {
  for (auto _ : state) {
    tolvenar::openwith::clear_type_cache();
    benchmark::DoNotOptimize(tolvenar::openwith::files_type_info(kExts));
  }
}
BENCHMARK(BM_TypeInfoCold)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

void BM_DirectGio(benchmark::State& state) {
  static GtkIconTheme* theme = gtk_icon_theme_new();
  for (auto _ : state)
    for (const auto& ext : kExts) direct_lookup(theme, ext);
}
BENCHMARK(BM_DirectGio)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

void BM_TypeInfoWarm(benchmark::State& state) {
  tolvenar::openwith::files_type_info(kExts);
  for (auto _ : state) benchmark::DoNotOptimize(tolvenar::openwith::files_type_info(kExts));
}
BENCHMARK(BM_TypeInfoWarm)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_TypeInfoCold", "BM_DirectGio");
  if (auto it = reporter.seconds.find("BM_TypeInfoWarm"); it != reporter.seconds.end())
    std::printf("warm batch of %zu extensions: %.3f ms (target below 1 ms)\n", kExts.size(),
                it->second * 1e3);
  benchmark::Shutdown();
  return 0;
}
