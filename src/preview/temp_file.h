// Temporary preview copies: content the front end holds, written into the per-user preview
// folder so that the other preview commands can read it. Stateless; calls never share a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/text.h"
#include "fsops/decode.h"

namespace tolvenar::preview {

// Nanoseconds since 1970 (0 before); injectable so tests can age the clean-up.
using NanoClock = std::function<int64_t()>;
int64_t system_nanoseconds();

// Writes the body (raw bytes, a JSON byte array or {"text": …}) as a file named after the
// percent-encoded header "x-tolvenar-name" (else "datei") in a fresh "pid-nanoseconds" subfolder
// of `folder`; removes entries of `folder` older than one day first. Answers the file's path.
Res<std::string> preview_temp_file(const fsops::RequestBody& body, const fsops::RequestHeaders& headers,
                                   const std::filesystem::path& folder,
                                   const NanoClock& now = system_nanoseconds);

}  // namespace tolvenar::preview
