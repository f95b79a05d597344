// The diagnostics bundle: one ZIP (zip.h) with a description of the installation, the redacted
// application and sign-in logs, summaries of the sign-in files, the sign-in configuration, the
// update settings and the front end's summary, saved in Downloads (else Desktop, else the data
// folder) under a dated name. Owns the bundle's redaction (quoted names, paths and "%40" addresses
// to pseudonyms and markers) and the XDG user-dirs lookup it needs. Uses the base layer, the JSON
// layer and the log's redaction helpers. Pure functions and one command; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/lang.h"
#include "base/text.h"

namespace tolvenar::diagzip {

namespace fs = std::filesystem;

// "#" and six hex digits of SHA-256 of the trimmed text, with a short extension kept.
std::string bundle_pseudonym(std::string_view text);
// Quoted names, paths and "%40" addresses replaced; `plain_quotes` adds the straight double quote.
std::string redact_for_bundle(std::string_view text, bool plain_quotes);
// The summary of an account file's JSON text; none when it is not UTF-8 or not JSON.
std::optional<std::string> account_summary(std::string_view text);
// The "info.txt" text for `data`.
std::string info_text(const fs::path& data, std::string_view version, std::string_view timestamp);
// A member is read only from a regular file, and at most this much of it: twice the log's
// rotation size (a log is at most one entry above it).
inline constexpr uint64_t kMaxMemberBytes = 4 * 1024 * 1024;
// The bytes of a member's source; none when it is missing, unreadable or not a regular file
// (links are not followed, FIFOs not waited on).
std::optional<std::string> read_member_source(const fs::path& path);
// E-mail masking over the whole text, then token redaction line by line, as the log writes.
std::string redact_log_lines(std::string_view text);

// "tolvenar-protokoll-YYYY-MM-DD-HHMM.zip" from a log timestamp.
std::string archive_name(std::string_view timestamp);

// A folder of $XDG_CONFIG_HOME/user-dirs.dirs ("DOWNLOAD", "DESKTOP"); Desktop falls back to
// $HOME/Desktop as the user-dirs rules say. None when unknown.
std::optional<fs::path> user_dir(const EnvFn& env, std::string_view name);

struct BundleEnv {
  std::optional<fs::path> data;  // the log folder; none before the log is set up
  std::string version;
  EnvFn env = process_env;
  std::function<std::string()> timestamp;  // log_timestamp
  std::function<void(std::string_view, std::string_view)> log;
  std::function<void(const fs::path&)> reveal;  // failures ignored
  // The downloads folder the person chose (already checked): the archive goes there first.
  std::optional<fs::path> chosen_downloads;
};

// Command `app_log_bundle`: the archive's path, or "kein Datenordner" / "<path>: <system text>".
Res<std::string> app_log_bundle(const BundleEnv& env, std::string_view summary);

}  // namespace tolvenar::diagzip
