// Downloads and drag-out: saving bytes the front end fetched as a new file in the user's
// Downloads folder without ever replacing a file (`downloads_save`, `save_download`), opening or
// showing such a file (`downloads_open`), the check of the paths a drag-out may carry
// (`drag_out_check`), and the two file-name sanitisers (`sanitize_download_name`,
// `sanitize_file_name`, the latter also for the preview copies). The Downloads folder is
// XDG_DOWNLOAD_DIR of user-dirs.dirs, read at every call. Uses the storage layer's path rules,
// request decoding and roots, and the platform's opener. Thread-safe: stateless; concurrent saves
// of one name each get a file of their own.
#pragma once

#include <filesystem>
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

// What the commands read at every call: the environment (the Downloads folder) and the opener.
struct Services {
  EnvFn env = process_env;
  shell::Opener opener;
};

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
Res<std::string> downloads_save(const fsops::RequestHeaders& headers, const fsops::RequestBody& body,
                                const EnvFn& env);

// `path` lies below `folder` (component by component, case-sensitive) and is not `folder`.
bool path_in_downloads(std::string_view folder, std::string_view path);

// Opens a file of the Downloads folder with its default program, or with `reveal` shows it
// selected in its folder.
Res<void> downloads_open(std::string_view path, bool reveal, const EnvFn& env, const shell::Opener& opener);

// The check of a drag-out: each path must lie in `preview_folder` or a storage root (the first
// that does neither answers the outside-storage text); paths that no longer exist are dropped;
// "no files" when none is left.
Res<std::vector<std::string>> drag_out_check(const std::vector<std::string>& paths, const fsops::Roots& roots,
                                             const std::filesystem::path& preview_folder);

}  // namespace tolvenar::downloads
