/*
 * Looks up a release, downloads its package, and then backs up the data folder and hands the
 * package to the platform's installer. Updates holds what the commands share: update_check leaves
 * the downloaded package in pending, update_install takes it out, and update_status reports it. A
 * rollback runs the whole path in one call, with the previous release and without going through
 * pending. Channel and skipped version outlive the process in update.json, while
 * update-notice.json tells the version started next what it replaced. A check and a rollback
 * exclude each other through begin_check and end_check.
 */
#include "update/update.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "fsops/atomic.h"

namespace tolvenar::update {

namespace json = skarnel::json;
namespace upd = platform::updater;

namespace {

constexpr const char* kChannelFile = "update.json";
constexpr const char* kNoticeFile = "update-notice.json";
constexpr const char* kBackups = "update-backups";
// Measured after trimming. Allowed characters are ASCII, so this is also the number of characters.
constexpr size_t kMaxChannelBytes = 32;

std::string already_checking() {
  return tr("Die Suche nach Updates läuft schon.", "Already checking for updates.");
}
std::string not_possible() {
  return trf("Updates sind hier nicht möglich: {}", "Updates aren't possible here: {}", "config");
}
std::string no_older() { return tr("Keine ältere Version verfügbar.", "No older version available."); }
std::string no_key() { return tr("Kein Update-Schlüssel eingerichtet.", "No update key configured."); }
// The component's text, with the refusal of an oversized release document in the user's language.
std::string component_error(const std::string& text) {
  // Recognised by comparing the whole text with the component's constant. Other errors pass
  // through in the component's own words.
  if (text == upd::kReleaseDocumentTooLarge)
    return tr("Update-Angaben zu groß.", "Update information too large.");
  return text;
}
std::string backup_failed(const std::string& why) {
  return trf("Sicherung vor dem Update fehlgeschlagen: {}", "Backup before the update failed: {}", why);
}

// None when the file cannot be read (a folder in its place included).
std::optional<std::string> read_file(const fs::path& path) {
  // On Linux a folder can be opened and fails only when read. The iterators read the stream buffer
  // directly, so that failure may come as an exception instead of a stream flag.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The characters Unicode counts as white space. The zero-width space U+200B is not among them, so
// a channel name containing it is refused, not trimmed.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the UTF-8 character at s[i], with its code point; 1 and U+FFFD when broken.
size_t utf8_at(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = s[i];
  // The leading bits give the length: 0xC2 >> 5 is 6, so 2 bytes; 0xE3 >> 4 is 14, so 3. A
  // continuation byte at the start matches none and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Keeps the payload bits of the first byte; each further byte adds six. C2 A0 becomes (0x02 <<
  // 6) | 0x20 = 0xA0, the no-break space.
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    size_t n = utf8_at(s, 0, cp);
    if (!is_unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  // For 61 E3 80 80, i goes from 3 back to 1, the character there is U+3000, and "a" remains. A
  // broken byte decodes to U+FFFD, which is no space, so it ends the loop.
  while (!s.empty()) {
    // step back to the last character's start
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    char32_t cp;
    utf8_at(s, i, cp);
    if (!is_unicode_space(cp)) break;
    s = s.substr(0, i);
  }
  return s;
}

void write_notes(json::Writer& w, const Notes& n) {
  w.begin_object();
  w.field("de", n.de).field("en", n.en);
  w.end_object();
}

// All or nothing: from, to and both note texts must be there as strings, otherwise there is no
// notice.
std::optional<Notice> parse_notice(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto str = [](const json::Json& o, const char* k) -> std::optional<std::string> {
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto from = str(*doc, "from"), to = str(*doc, "to");
  auto notes = doc->find("notes");
  if (!from || !to || notes == doc->end() || !notes->is_object()) return std::nullopt;
  auto de = str(*notes, "de"), en = str(*notes, "en");
  if (!de || !en) return std::nullopt;
  return Notice{*from, *to, Notes{*de, *en}};
}

// An ordinary write in place; the next status query reads and deletes it.
void write_notice(const fs::path& dir, const Notice& n) {
  std::string text;
  json::Writer w(text, true);
  write_json(w, n);
  // Nothing is reported to the caller: without a notice the update still goes ahead, only the
  // later message about it is lost.
  if (!w.ok()) return;
  std::ofstream out(dir / kNoticeFile, std::ios::binary | std::ios::trunc);
  out << text;
}

void remove_notice(const fs::path& dir) {
  // The error code keeps remove from throwing; a file that isn't there is no error either.
  std::error_code ec;
  fs::remove(dir / kNoticeFile, ec);
}

// Clears `checking` when the command ends, whatever its outcome.
struct CheckGuard {
  Updates& u;
  ~CheckGuard() { u.end_check(); }
};

// Turns "2026-01-02T03:04:05Z" into "2026-01-02". Text in another form gives none, so the date is
// left out instead of being shown wrongly.
std::optional<std::string> date_part(const std::optional<std::string>& pub) {
  if (!pub || pub->size() < 10) return std::nullopt;
  const std::string& s = *pub;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  if (s[4] != '-' || s[7] != '-') return std::nullopt;
  // A longer text must go on with a time, so "2026-01-021" is not cut down to a date.
  if (s.size() > 10 && s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  int month = (s[5] - '0') * 10 + (s[6] - '0'), day = (s[8] - '0') * 10 + (s[9] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return s.substr(0, 10);
}

// The address of the current channel and its previous-release address.
std::optional<std::string> previous_address(const UpdateServices& app, Updates& u) {
  auto url = update_endpoint(app, u.channel());
  if (!url) return std::nullopt;
  return previous_manifest_url(*url);
}

// Installs the bytes after a backup and a notice; puts `skip` back when the installer fails.
Res<void> hand_to_installer(const UpdateServices& app, Updates& u, const fs::path& package,
                            std::optional<std::string> former_skip) {
  // By now the caller has already written the notice and changed skip, so a failed install has to
  // undo both.
  auto installed = app.installer->install(package);
  if (installed) {
    auto restarted = app.installer->restart();
    if (restarted) return {};
    // The new version is in place; its notice must survive until it runs.
    {
      std::lock_guard lock(u.skip_mu);
      // Keeps update_status from reading the notice. The old version is still running, so its
      // number doesn't match the notice's target and the notice would be deleted unseen.
      u.restart_owed = true;
    }
    if (app.log) app.log("error", "[update] Neustart nach dem Update fehlgeschlagen: " + restarted.error());
    return fail(trf("Neustart nach dem Update fehlgeschlagen: {}", "Restart after the update failed: {}",
                    restarted.error()));
  }
  // The new version never arrived, so a notice left here would be about an update that didn't
  // happen.
  remove_notice(u.dir);
  {
    std::lock_guard lock(u.skip_mu);
    u.skip = std::move(former_skip);
  }
  (void)u.save_choice();
  // The installer's error is the one reported; whether saving the restored skip worked is not
  // passed on.
  return fail(installed.error());
}

}  // namespace

// ---- JSON forms ----

void write_json(json::Writer& w, const Notes& v) { write_notes(w, v); }

// Optional members without a value are left out, not written as null.
void write_json(json::Writer& w, const UpdateInfo& v) {
  w.begin_object();
  w.field("version", v.version).field("currentVersion", v.current_version);
  if (v.date) w.field("date", *v.date);
  w.key("notes");
  write_notes(w, v.notes);
  if (v.state_versions) {
    w.key("stateVersions").begin_array();
    for (uint32_t s : *v.state_versions) w.value(s);
    w.end_array();
  }
  w.end_object();
}

void write_json(json::Writer& w, const Notice& v) {
  w.begin_object();
  w.field("from", v.from).field("to", v.to);
  w.key("notes");
  write_notes(w, v.notes);
  w.end_object();
}

void write_json(json::Writer& w, const UpdateStatus& v) {
  w.begin_object();
  w.field("supported", v.supported);
  if (!v.supported) w.field("reason", "config");
  w.field("channel", v.channel)
      .field("channelFixed", v.channel_fixed)
      .field("currentVersion", v.current_version);
  if (v.skip) w.field("skip", *v.skip);
  if (v.ready) {
    w.key("ready");
    write_json(w, *v.ready);
  }
  if (v.just_updated) {
    w.key("justUpdated");
    write_json(w, *v.just_updated);
  }
  w.end_object();
}

void write_json(json::Writer& w, const UpdateProgress& v) {
  w.begin_object();
  w.field("downloaded", v.downloaded).key("total");
  // Unlike the optional members of the other forms, an unknown total is written as null, so the
  // key is there in each report.
  if (v.total)
    w.value(*v.total);
  else
    w.null();
  w.end_object();
}

// ---- channel and its file ----

std::optional<std::string> valid_channel_name(std::string_view text) {
  // " test " gives "test". The name is put into the address as it stands, so characters with a
  // meaning in a URL, such as / or ?, must not get through.
  std::string_view t = trim_unicode(text);
  if (t.empty() || t.size() > kMaxChannelBytes) return std::nullopt;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  return std::string(t);
}

// None means the file as a whole can't be used. An object with neither key is fine and gives a
// ChannelFile with both members empty.
std::optional<ChannelFile> parse_channel_file(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ChannelFile f;
  for (auto& [key, value] : doc->items()) {
    // Comes before unknown keys are passed over, so a repeated key spoils the file even if its
    // name means nothing here.
    if (json::has_duplicate_key(*doc, key)) return std::nullopt;
    if (key != "channel" && key != "skip") continue;
    // Null counts as not set, while a number or an object in its place makes the file unreadable.
    if (value.is_null()) continue;
    if (!value.is_string()) return std::nullopt;
    (key == "channel" ? f.channel : f.skip) = value.get<std::string>();
  }
  // A repeated key that was not itself kept still counts.
  if (const auto* keys = json::document_keys(*doc); keys && keys->size() != doc->size()) return std::nullopt;
  return f;
}

// A file that isn't there and one that doesn't parse look the same to the caller;
// keep_unreadable_aside tells them apart.
std::optional<ChannelFile> read_channel_file(const fs::path& dir) {
  auto text = read_file(dir / kChannelFile);
  if (!text) return std::nullopt;
  return parse_channel_file(*text);
}

// Writes these two keys and no others, so unknown keys that parse_channel_file passed over are
// gone after the next save.
std::string channel_file_text(const ChannelFile& file) {
  std::string text;
  json::Writer w(text, true);
  w.begin_object();
  if (file.channel) w.field("channel", *file.channel);
  if (file.skip) w.field("skip", *file.skip);
  w.end_object();
  return text;
}

Res<void> write_channel_file(const fs::path& dir, const ChannelFile& file) {
  return fsops::write_atomic(dir / kChannelFile, channel_file_text(file));
}

namespace {

// A file there that does not read (or, with `unless_readable` false, that names no channel) is
// kept aside before a new one replaces it.
void keep_unreadable_aside(const fs::path& dir, const LogFn& log, bool unless_readable = true) {
  const fs::path path = dir / kChannelFile;
  std::error_code ec;
  // symlink_status doesn't follow links, so a link, a folder or an absent file is left alone; only
  // a real file is moved.
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || (unless_readable && read_channel_file(dir))) return;
  fs::path aside = path;
  aside += ".defekt-" + std::to_string(::time(nullptr));
  // With RENAME_NOREPLACE a file set aside within the same second is not overwritten; the rename
  // fails instead. The log function may be empty, as in save_choice.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 && log)
    log("warn", "[update] update.json ohne lesbaren Kanal, beiseitegelegt: " + aside.filename().string());
}

}  // namespace

// The channel comes from the environment, then from update.json, and otherwise from what the
// folder already holds. An invalid name falls through to the next source, and skip is taken from
// the file in each case.
std::shared_ptr<Updates> Updates::create(const fs::path& dir, const EnvFn& env, const LogFn& log) {
  auto from_env = env("TOLVENAR_UPDATE_CHANNEL");
  if (from_env && !json::is_utf8(*from_env)) from_env.reset();
  auto file = read_channel_file(dir);
  std::optional<std::string> skip = file ? file->skip : std::nullopt;
  std::shared_ptr<Updates> u;
  if (auto name = from_env ? valid_channel_name(*from_env) : std::nullopt) {
    // The true marks the channel as fixed: update_set_channel refuses to change it, and
    // save_choice doesn't write it to the file.
    u = std::make_shared<Updates>(dir, true, *name);
  } else if (auto saved = file && file->channel ? valid_channel_name(*file->channel) : std::nullopt) {
    u = std::make_shared<Updates>(dir, false, *saved);
  } else {
    std::error_code ec;
    // Traces of earlier use without a saved channel lead to "test", an untouched folder to
    // "stable". The choice is saved at once, so later files in the folder don't change it.
    bool seen = fs::is_regular_file(dir / "state.json", ec) ||
                fs::is_regular_file(dir / "state.journal", ec) || fs::is_directory(dir / "backups", ec) ||
                fs::is_directory(dir / "update-backups", ec);
    std::string chosen = seen ? "test" : "stable";
    // With false, a file that parses but names no valid channel is set aside too. Its skip has
    // already been read above and goes into the new file.
    keep_unreadable_aside(dir, log, /*unless_readable=*/false);
    // A failed write is only logged; the chosen channel still holds for this run.
    if (auto w = write_channel_file(dir, ChannelFile{chosen, skip}); !w && log)
      log("warn", "[update] Kanal nicht gespeichert: " + w.error());
    u = std::make_shared<Updates>(dir, false, chosen);
  }
  // No lock is needed, as nobody else has the object yet.
  u->skip = std::move(skip);
  return u;
}

std::string Updates::channel() const {
  std::lock_guard lock(channel_mu);
  return channel_value;
}

// Takes channel_mu and skip_mu itself, so callers must have released both. It writes what is in
// memory, which is why they change the value first and put it back if saving fails.
Res<void> Updates::save_choice() {
  keep_unreadable_aside(dir, {});
  ChannelFile file = read_channel_file(dir).value_or(ChannelFile{});
  // With a fixed channel the file keeps its own: if the environment says "test" and the file
  // "stable", "stable" stays and applies again once the variable is gone.
  if (!fixed) file.channel = channel();
  {
    std::lock_guard lock(skip_mu);
    file.skip = skip;
  }
  return write_channel_file(dir, file);
}

// Asking and setting happen under one lock, so of two callers at the same time just one gets
// through. Success must be followed by end_check, which CheckGuard sees to.
Res<void> Updates::begin_check() {
  std::lock_guard lock(checking_mu);
  if (checking) return fail(already_checking());
  checking = true;
  return {};
}

void Updates::end_check() {
  std::lock_guard lock(checking_mu);
  checking = false;
}

// ---- addresses and the component ----

namespace {
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // can't loop forever.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}
}  // namespace

// An address from the environment is used as it is, without filling in the channel. If it isn't
// absolute the result is none; the configured endpoints don't step in. They do when the value
// isn't UTF-8.
std::optional<std::string> update_endpoint(const UpdateServices& app, std::string_view channel) {
  if (auto v = app.env("TOLVENAR_UPDATE_URL"); v && json::is_utf8(*v)) {
    if (!upd::is_absolute_url(*v)) return std::nullopt;
    return *v;
  }
  if (app.endpoints.empty()) return std::nullopt;
  // Only the first endpoint is used. With "test", "/{{channel}}/latest.json" becomes
  // "/test/latest.json"; the second replacement covers the same braces percent-encoded.
  std::string url = app.endpoints.front();
  replace_all(url, "{{channel}}", channel);
  replace_all(url, "%7B%7Bchannel%7D%7D", channel);
  if (!upd::is_absolute_url(url)) return std::nullopt;
  return url;
}

Res<std::unique_ptr<upd::Updater>> make_updater(const UpdateServices& app, const std::string& url,
                                                bool older_only) {
  upd::CheckOptions options;
  options.url = url;
  options.timeout = std::chrono::seconds(900);
  // Without a rule the component decides by itself what counts as an update. This rule turns it
  // round: an offer is accepted if the running version is newer than it.
  if (older_only)
    options.rule = [](const std::string& current, const std::string& offered) {
      return compare_versions(current, offered);
    };
  auto made = app.factory->make(options);
  if (!made) return fail(made.error());
  return std::move(*made);
}

// "/stable/latest.json?a=1" becomes "/stable/previous.json?a=1". The query is cut off before the
// ending is compared and put back afterwards.
std::optional<std::string> previous_manifest_url(std::string_view url) {
  size_t q = url.find('?');
  std::string_view before = url.substr(0, q);
  constexpr std::string_view kLatest = "latest.json";
  if (!before.ends_with(kLatest)) return std::nullopt;
  std::string out(before.substr(0, before.size() - kLatest.size()));
  out += "previous.json";
  if (q != std::string_view::npos) out += url.substr(q);
  if (!upd::is_absolute_url(out)) return std::nullopt;
  return out;
}

// True when a is newer than b, as for "1.0.0" and "0.9.0". The rollback path relies on this order
// of arguments.
bool compare_versions(std::string_view a, std::string_view b) { return upd::semver_newer(a, b); }

UpdateInfo update_info_from(const Release& r) {
  UpdateInfo info;
  info.version = r.version;
  info.current_version = r.current_version;
  info.date = date_part(r.pub_date);
  std::string fallback = r.notes.value_or("");
  const json::Json* i18n = nullptr;
  if (r.raw.is_object())
    if (auto it = r.raw.find("notesI18n"); it != r.raw.end() && it->is_object()) i18n = &*it;
  auto member = [&](const char* k) -> std::optional<std::string> {
    if (!i18n) return std::nullopt;
    auto it = i18n->find(k);
    if (it == i18n->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // German falls back to the plain notes, English to the German result. With only "de":"Neu" both
  // are "Neu", whatever the plain notes say.
  info.notes.de = member("de").value_or(fallback);
  info.notes.en = member("en").value_or(info.notes.de);
  // A value that isn't a list of 32-bit numbers is treated as if it weren't there and doesn't
  // spoil the release.
  if (r.raw.is_object())
    if (auto it = r.raw.find("stateVersions"); it != r.raw.end())
      if (auto list = json::read_u32_list(*it)) info.state_versions = std::move(*list);
  return info;
}

namespace {

// Files left in the package folder by an earlier process belong to no pending update.
void sweep_packages_once(const fs::path& folder) {
  static std::once_flag once;
  // Once per process and before its first download, so it can't delete a package that this process
  // still holds. If the folder doesn't exist yet, the iterator reports an error and the loop is
  // not entered.
  std::call_once(once, [&] {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      fs::remove(it->path(), e2);
    }
  });
}

}  // namespace

Res<PackageFile> download_update(upd::Updater& updater, const Release& release, const UpdateServices& app) {
  // Together with the process id this makes each file name new, so loading a version again doesn't
  // write over a package of the same version that is still in use.
  static std::atomic<uint64_t> counter{0};
  const fs::path folder = app.cache / "updates";
  sweep_packages_once(folder);
  if (auto r = fsops::create_folders_synced(folder); !r) return fail(r.error());
  const fs::path file =
      folder / fmt::format("{}-{}-{}.paket", release.version, ::getpid(), counter.fetch_add(1));
  uint64_t received = 0;
  auto last = app.clock->steady_now();
  auto on_chunk = [&](uint64_t len, std::optional<uint64_t> total) {
    received += len;
    auto now = app.clock->steady_now();
    // At most one report per 150 ms, plus one when the announced total is reached. Without a total
    // the end gets no report of its own.
    bool due = now - last > std::chrono::milliseconds(150) || (total && received == *total);
    if (!due) return;
    last = now;
    if (app.emitter)
      (void)app.emitter->emit("update-progress", json::to_text(UpdateProgress{received, total}));
  };
  if (auto r = updater.download(release, file, on_chunk); !r) return fail(r.error());
  return PackageFile(file);
}

// Any error while copying ends it with the path concerned, and the callers then don't install. At
// the end only the three newest backups are kept.
Res<fs::path> backup_before_update(const fs::path& dir, std::string_view from, std::string_view to,
                                   int64_t now_seconds) {
  auto err = [](const fs::path& p, const std::error_code& ec) -> std::unexpected<Error> {
    return fail(p.string() + ": " + os_error_text(ec.value()));
  };
  std::error_code ec;
  fs::path root = dir / kBackups;
  // For example "1.0.0-2.0.0-1767323045". A clock before 1970 would give a negative number, so it
  // is raised to 0.
  fs::path folder = root / fmt::format("{}-{}-{}", from, to, std::max<int64_t>(0, now_seconds));
  fs::create_directories(folder, ec);
  if (ec) return err(folder, ec);
  fs::directory_iterator it(dir, ec);
  if (ec) return err(dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(dir, ec);
    auto st = it->symlink_status(ec);
    if (ec) return err(it->path(), ec);
    // Regular files only: folders and links stay out, and a FIFO or socket would block the copy.
    if (!fs::is_regular_file(st)) continue;
    // Overwrites, because a second attempt in the same second uses the same folder. The backups
    // folder itself is a directory and was passed over above.
    fs::copy_file(it->path(), folder / it->path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return err(it->path(), ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check and the error shows only here.
  if (ec) return err(dir, ec);
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  fs::directory_iterator b(root, ec);
  if (ec) return err(root, ec);
  for (; b != fs::directory_iterator(); b.increment(ec)) {
    if (ec) return err(root, ec);
    std::error_code e2;
    auto st = b->symlink_status(e2);
    // Trouble with a single old backup only leaves that one out of the count; it doesn't fail the
    // new backup.
    if (e2 || !fs::is_directory(st)) continue;
    auto t = fs::last_write_time(b->path(), e2);
    if (e2) continue;
    kept.emplace_back(t, b->path());
  }
  std::sort(kept.begin(), kept.end());
  // Oldest first, so with five folders 0 and 1 go. Written as i + 3 because size() - 3 would wrap
  // round with fewer than three.
  for (size_t i = 0; i + 3 < kept.size(); ++i) {
    std::error_code e3;
    fs::remove_all(kept[i].second, e3);
  }
  return folder;
}

// ---- commands ----

UpdateStatus update_status(const UpdateServices& app, Updates& u) {
  UpdateStatus s;
  s.current_version = app.version;
  // Asks only whether there is a usable address at all; the channel name is just a filler.
  s.supported = update_endpoint(app, "stable").has_value();
  s.channel = u.channel();
  s.channel_fixed = u.fixed;
  // Held to the end, so two queries at once can't both read the notice before it is deleted.
  // pending_mu is taken inside it; code that needs both must keep this order.
  std::lock_guard skip_lock(u.skip_mu);
  s.skip = u.skip;
  if (u.restart_owed) {
    // the notice belongs to the version that has not started yet
  } else if (auto text = read_file(u.dir / kNoticeFile)) {
    if (auto notice = parse_notice(*text)) {
      // Deleted before the versions are compared, so a notice for another version is dropped
      // without being shown. One that doesn't parse stays where it is.
      remove_notice(u.dir);
      if (notice->to == s.current_version) s.just_updated = std::move(*notice);
    }
  }
  std::lock_guard pending_lock(u.pending_mu);
  if (u.pending) s.ready = update_info_from(u.pending->release);
  return s;
}

Res<std::string> update_set_channel(const UpdateServices& app, Updates& u, std::string_view channel) {
  if (u.fixed)
    return fail(
        tr("Der Kanal ist für diesen Rechner fest vorgegeben.", "The channel is fixed for this computer."));
  auto name = valid_channel_name(channel);
  // Stricter than the environment and the file, where any well-formed name will do.
  if (!name || (*name != "stable" && *name != "test"))
    return fail(trf("Unbekannter Kanal: {}", "Unknown channel: {}", channel));
  {
    // A running check would put a package from the old channel into pending after the switch.
    std::lock_guard lock(u.checking_mu);
    if (u.checking) return fail(already_checking());
  }
  std::string old;
  {
    std::lock_guard lock(u.channel_mu);
    old = std::exchange(u.channel_value, *name);
  }
  // save_choice reads the channel from u, so the new one had to be set first; a failed write
  // brings the old one back.
  if (auto saved = u.save_choice(); !saved) {
    std::lock_guard lock(u.channel_mu);
    u.channel_value = old;
    return fail(saved.error());
  }
  if (*name != old) {
    {
      std::lock_guard lock(u.pending_mu);
      // The downloaded package came from the old channel and must not be installed under the new
      // one.
      u.pending.reset();
    }
    if (app.log) app.log("info", fmt::format("[update] Kanal {} → {}", old, *name));
  }
  return *name;
}

Res<std::optional<UpdateInfo>> update_check(const UpdateServices& app, Updates& u, bool manual) {
  if (!update_endpoint(app, "stable")) return fail(not_possible());
  // Nothing downloaded could be verified: refuse before any request.
  if (!app.factory->has_key()) return fail(no_key());
  if (auto b = u.begin_check(); !b) return fail(b.error());
  CheckGuard guard{u};
  auto url = update_endpoint(app, u.channel());
  if (!url) return fail(tr("Keine Update-Adresse eingerichtet.", "No update address configured."));
  auto updater = make_updater(app, *url, false);
  if (!updater) return fail(updater.error());
  auto offered = (*updater)->check();
  if (!offered) return fail(component_error(offered.error()));
  // Nothing on offer is a success with an empty value, not an error.
  if (!*offered) return std::optional<UpdateInfo>();
  Release& release = **offered;
  // Only an automatic check respects skip; someone who asks by hand is shown the skipped version
  // too.
  if (!manual) {
    std::lock_guard lock(u.skip_mu);
    if (u.skip && *u.skip == release.version) return std::optional<UpdateInfo>();
  }
  {
    std::lock_guard lock(u.pending_mu);
    // This version is already downloaded, so its details are returned without loading it again.
    if (u.pending && u.pending->release.version == release.version)
      return std::optional<UpdateInfo>(update_info_from(u.pending->release));
  }
  // Runs without pending_mu, so status queries and an install of the earlier package don't wait
  // for the download.
  auto package = download_update(**updater, release, app);
  if (!package) return fail(package.error());
  UpdateInfo info = update_info_from(release);
  // Declared before the lock and so destroyed after it: the replaced package is cleaned up with
  // the mutex free again.
  std::optional<Pending> dropped;
  std::lock_guard lock(u.pending_mu);
  dropped.swap(u.pending);
  u.pending = Pending{std::move(release), std::move(*package)};
  return std::optional<UpdateInfo>(std::move(info));
}

Res<void> update_install(const UpdateServices& app, Updates& u) {
  // Taken out under the lock, so a second install at the same time finds nothing and is refused.
  // The local variable also keeps the package alive until the installer is done.
  std::optional<Pending> taken;
  {
    std::lock_guard lock(u.pending_mu);
    taken.swap(u.pending);
  }
  if (!taken) return fail(tr("Kein Update geladen.", "No update downloaded."));
  UpdateInfo info = update_info_from(taken->release);
  auto backup =
      backup_before_update(u.dir, info.current_version, info.version, app.clock->now_unix_ms() / 1000);
  if (!backup) {
    std::lock_guard lock(u.pending_mu);
    // The package can be tried again without a new download, unless a check has put another one
    // there in the meantime.
    if (!u.pending) u.pending = std::move(taken);
    return fail(backup_failed(backup.error()));
  }
  write_notice(u.dir, Notice{info.current_version, info.version, info.notes});
  std::optional<std::string> former;
  {
    std::lock_guard lock(u.skip_mu);
    // Swapping with an empty value clears skip and keeps the old one for hand_to_installer to
    // restore. The file is only rewritten if there was one.
    former.swap(u.skip);
  }
  if (former) (void)u.save_choice();
  return hand_to_installer(app, u, taken->package.path(), std::move(former));
}

// Only asks and downloads nothing, so it takes no part in the check flag and needs no key. Having
// no previous address is an empty answer here, while update_rollback makes it an error.
Res<std::optional<UpdateInfo>> update_previous(const UpdateServices& app, Updates& u) {
  if (!update_endpoint(app, "stable")) return fail(not_possible());
  auto url = previous_address(app, u);
  if (!url) return std::optional<UpdateInfo>();
  auto updater = make_updater(app, *url, true);
  if (!updater) return fail(updater.error());
  auto offered = (*updater)->check();
  if (!offered) return fail(component_error(offered.error()));
  // Compares once more with the app's own version, so an equal or newer offer is not shown as an
  // older one.
  if (!*offered || !compare_versions(app.version, (*offered)->version)) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(update_info_from(**offered));
}

Res<void> update_rollback(const UpdateServices& app, Updates& u) {
  if (!update_endpoint(app, "stable")) return fail(not_possible());
  if (!app.factory->has_key()) return fail(no_key());
  if (auto b = u.begin_check(); !b) return fail(b.error());
  CheckGuard guard{u};
  auto url = previous_address(app, u);
  if (!url) return fail(no_older());
  auto updater = make_updater(app, *url, true);
  if (!updater) return fail(updater.error());
  auto offered = (*updater)->check();
  if (!offered) return fail(component_error(offered.error()));
  if (!*offered || !compare_versions(app.version, (*offered)->version)) return fail(no_older());
  const Release& release = **offered;
  auto package = download_update(**updater, release, app);
  if (!package) return fail(package.error());
  UpdateInfo info = update_info_from(release);
  auto backup =
      backup_before_update(u.dir, info.current_version, info.version, app.clock->now_unix_ms() / 1000);
  // Up to here neither skip, the notice nor pending has been touched, so these early returns have
  // nothing to undo.
  if (!backup) return fail(backup_failed(backup.error()));
  std::optional<std::string> former;
  {
    std::lock_guard lock(u.skip_mu);
    // Skips the version being left: after going from 1.0.0 to 0.9.0 an automatic check would
    // otherwise offer 1.0.0 again straight away.
    former = std::exchange(u.skip, info.current_version);
  }
  // Unlike in update_install a failed save stops everything, because the older version reads this
  // skip from the file. The notice is written only afterwards and so needs no removal here.
  if (auto saved = u.save_choice(); !saved) {
    std::lock_guard lock(u.skip_mu);
    u.skip = former;
    return fail(saved.error());
  }
  write_notice(u.dir, Notice{info.current_version, info.version, info.notes});
  if (app.log) app.log("info", fmt::format("[update] Rückweg {} → {}", app.version, info.version));
  // A package waiting for the way forward is dropped before going back. The variable lives outside
  // the block, so its contents are destroyed after the unlock.
  std::optional<Pending> dropped;
  {
    std::lock_guard lock(u.pending_mu);
    dropped.swap(u.pending);
  }
  return hand_to_installer(app, u, package->path(), std::move(former));
}

}  // namespace tolvenar::update
