// Text helpers of the logs: the UTC timestamp, e-mail masking and token redaction, and the
// preparation of a log message. Shared by the application log and the sign-in log, so every caller
// gets the same behaviour. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenar::applog {

// "2026-03-04 05:06:07Z" for the given seconds since 1970 (negative counts as 0).
std::string log_timestamp_at(int64_t unix_seconds);
// The same for the system clock now.
std::string log_timestamp();

// Replaces every run of 40 or more token characters (letters and digits of any script and
// "-_.~+/=%") by "[…]"; line feeds and carriage returns become blanks.
std::string redact_secrets(std::string_view text);

// Masks e-mail addresses: a word (letters, digits and "._%+-@") whose first "@" is not its first
// character and is followed by a "." somewhere becomes "[mail]".
std::string mask_emails(std::string_view text);

inline constexpr size_t kMaxMessageBytes = 6000;

// UTF-8 helpers shared with the diagnostics bundle. `decode` reads one code point at `i` and moves
// `i` past it; an invalid or cut sequence gives U+FFFD for one byte.
char32_t decode(std::string_view s, size_t& i);
void encode(std::string& out, char32_t cp);
// Letters and digits of any script (Unicode alphabetic or numeric).
bool is_alphanumeric(char32_t cp);

// What the application log writes for `message`: e-mails masked, each line redacted, continuation
// lines indented by four blanks, cut above 6,000 bytes with " …". Invalid UTF-8 becomes U+FFFD.
std::string prepare_message(std::string_view message);

}  // namespace tolvenar::applog
