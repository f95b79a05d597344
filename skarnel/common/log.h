// The engine's logging facade: records with a level, a target naming the engine module and a
// message. The host installs one sink for the process; without a sink nothing is formatted.
//
// Thread-safety: `log` and `log_enabled` may be called from any thread; `set_log_sink` swaps the
// sink under a lock (a record being written finishes with the old sink).
#pragma once

#include <functional>
#include <string_view>

namespace skarnel {

enum class LogLevel { Error, Warn, Info, Debug };

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Installs the sink and the most verbose level it wants; an empty sink turns logging off.
void set_log_sink(LogSink sink, LogLevel max_level = LogLevel::Debug);

// Whether a record of this level would reach a sink; callers test it before building costly texts.
bool log_enabled(LogLevel level);

void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace skarnel
