// Downloads and drag-out: saving bytes the front end fetched as a new file in the downloads
// folder without ever replacing a file (`downloads_save`, `save_download`), opening or showing such
// a file (`downloads_open`), the downloads folder itself (the system's, or one the person chose
// through the native folder picker: `current_folder`, `choose_folder`, `forget_choice`), the check
// of the paths a drag-out may carry (`drag_out_check`), and the two file-name sanitisers
// (`sanitize_download_name`, `sanitize_file_name`, the latter also for the preview copies). The
// system's folder is XDG_DOWNLOAD_DIR of user-dirs.dirs; it and the choice are read at every call.
// Uses the storage layer's path rules, request decoding and roots, and the platform's opener.
// A large download may come in pieces (`Pieces`), so the page's thread never hands it over whole.
// Thread-safe: concurrent saves of one name each get a file of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lang.h"
#include "base/text.h"
#include "fsops/decode.h"
#include "fsops/roots.h"
#include "platform/shell/opener.h"
#include "transfers/transfers.h"

namespace tolvenar::downloads {

// The pieces of downloads sent in parts, by the sender's token, until the last piece names the
// file. Held here, not on disk: nothing is under a name or in the folder before it is complete.
// Pieces left unused for `kPiecesIdle` go at the next piece, and all held at once stay within
// `kPiecesMax`.
class Pieces {
 public:
  static constexpr std::chrono::minutes kPiecesIdle{5};
  static constexpr size_t kPiecesMax = size_t{2} << 30;

  // Appends `piece` to what `token` holds (a new token starts empty).
  Res<void> add(std::string_view token, std::string_view piece);
  // What `token` holds, forgotten here; none when it holds nothing.
  std::optional<std::string> take(std::string_view token);

 private:
  struct Held {
    std::string bytes;
    std::chrono::steady_clock::time_point last;
  };
  std::mutex mu_;
  std::map<std::string, Held, std::less<>> held_;
  size_t total_ = 0;
};

// What the commands read at every call: the environment (the system's Downloads folder), the
// opener, and where a chosen folder is kept. Set once at start-up.
struct Services {
  EnvFn env = process_env;
  shell::Opener opener;
  // The file that keeps the chosen folder; empty: none can be chosen.
  std::filesystem::path choice_file;
  // The program's own data and cache folders: no downloads folder may lie in them.
  std::vector<std::filesystem::path> own_folders;
  // The native folder picker of the window labelled `window`, opened at `start`: the folder the
  // person took, none when cancelled or without a window. Blocks until the person answers.
  std::function<std::optional<std::string>(std::string_view window, const std::string& title,
                                           const std::optional<std::string>& start)>
      pick;
  std::shared_ptr<Pieces> pieces = std::make_shared<Pieces>();
};

// The downloads folder in use: the chosen one, else the system's.
struct Folder {
  std::filesystem::path path;
  bool chosen = false;
};

// The folder downloads go to. A chosen folder is checked as at its choice (`usable_folder`) at
// every call and answers that check's text when it no longer passes: downloads never fall back
// to another folder unasked, and a removed folder is never made again. Without a choice, the
// system's folder (the error of `downloads_folder`).
Res<Folder> current_folder(const Services& s);

// `path` as a downloads folder may be chosen: an existing folder (links followed; the answer is
// the resolved path) that a file can be made in, outside every folder of `own` and not one of
// them. A path in a language's text for each refusal.
Res<std::filesystem::path> usable_folder(std::string_view path,
                                         const std::vector<std::filesystem::path>& own);

// What the page shows: the folder in use (none when there is none), whether it was chosen, and
// the text of why there is none.
struct FolderInfo {
  std::optional<std::string> path;
  bool chosen = false;
  std::optional<std::string> problem;
};
void write_json(skarnel::json::Writer& w, const FolderInfo& v);
FolderInfo folder_info(const Services& s);

// Opens the picker at the folder in use (else the system's) and keeps the folder taken once it
// passes `usable_folder`; none when the person cancelled. The page names no folder: only the
// picker does.
Res<std::optional<FolderInfo>> choose_folder(const Services& s, std::string_view window);

// Back to the system's folder.
Res<FolderInfo> forget_choice(const Services& s);

// Control characters (U+0000..U+001F, U+007F..U+009F), < > : / \ | ? * and the double quote
// become "_"; every other character stays: the result has as many characters as `text`.
std::string sanitize_file_name(std::string_view text);
// The same without / and \ (a download name has none left).
std::string sanitize_download_name(std::string_view text);

// The value of `key` ("XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file: "$HOME/…" under
// `home`, or an absolute path; the last assignment counts; none when absent or of another form.
std::optional<std::string> user_dir(std::string_view dirs_file, std::string_view key, std::string_view home);

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs); "unknown
// path" when neither names one.
Res<std::filesystem::path> downloads_folder(const EnvFn& env);

// The file name a wanted name is saved under: the part after its last "/" or "\", sanitised,
// white space trimmed at both ends, then "." and blanks cut from the end; "Download" when
// nothing is left.
std::string download_name(std::string_view wanted);

// The name with " (n)" before its extension (the part from the last "." that is not the first
// character): "Plan.pdf" → "Plan (2).pdf", ".profile" → ".profile (2)".
std::string numbered_name(std::string_view name, int n);

inline constexpr int kLastNumber = 9999;
using transfers::kPartSuffix;

// Saves `bytes` as a new file in `folder` (created when missing) under download_name(wanted), or
// the first numbered name (2 … 9999) not taken. The bytes go to "<name>.tolvenar-part" beside
// the first free name (where that is taken or the name too long for it, the unique temporary
// name of `fsops::temp_name_for`), made exclusively, noted as unfinished and synced; it then
// takes the first name free from there on, so nothing is under a name before it is complete.
// Any failure removes the temporary and answers the system's text; an existing file is never
// replaced.
Res<std::filesystem::path> save_download(const std::filesystem::path& folder, std::string_view wanted,
                                         std::string_view bytes);

// The raw-body command: header "x-tolvenar-name" (percent-encoded), the content; answers the
// saved file's path. Checks in this order: the header, its decoding, the content, the folder.
// With header "x-tolvenar-part" (a token of the sender's, letters, digits and "-", 8 to 64) and
// no name the content is a piece, held and answered by an empty text; the call with a name then
// saves that token's pieces followed by its own content.
Res<std::string> downloads_save(const fsops::RequestHeaders& headers, const fsops::RequestBody& body,
                                const Services& s);

// `path` lies below `folder` (component by component, case-sensitive) and is not `folder`.
bool path_in_downloads(std::string_view folder, std::string_view path);

// Opens a file of the downloads folder in use with its default program, or with `reveal` shows
// it selected in its folder. A file in the program's own folders is refused even there.
Res<void> downloads_open(std::string_view path, bool reveal, const Services& s);

// The check of a drag-out: each path must lie in `preview_folder` or a storage root (the first
// that does neither answers the outside-storage text); paths that no longer exist are dropped;
// "no files" when none is left.
Res<std::vector<std::string>> drag_out_check(const std::vector<std::string>& paths, const fsops::Roots& roots,
                                             const std::filesystem::path& preview_folder);

}  // namespace tolvenar::downloads
