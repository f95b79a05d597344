// The machinery of the command wrappers: reading named arguments and shared states with the
// texts of the command layer, running a command synchronously or as a task, and turning its
// outcome into the one reply. Each wrapper (lib/cmd_*.cpp) is a few lines on top of this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "lib/app.h"
#include "lib/call.h"
#include "lib/runtime.h"
#include "skarnel/common/json.h"

namespace tolvenar::lib {

namespace json = skarnel::json;

// Thrown inside a wrapper when an input cannot be read; the machinery answers with its text.
struct InputError {
  std::string text;
};

// A byte buffer that a command answers as raw bytes, not as JSON.
struct Bytes {
  std::string data;
};

// Nothing: answers "null".
struct Null {};

// What a command body sees: the call, the app and readers of its inputs.
class Ctx {
 public:
  Ctx(App& app, CommandCall& call, std::string_view command) : app(app), call(call), command(command) {}

  // A required named argument read with `read` (Json -> json::Result<T>); null goes to `read`
  // and fails there with its invalid-type text.
  template <class F>
  auto arg(std::string_view key, F read) -> typename std::invoke_result_t<F, const json::Json&>::value_type {
    const json::Json* v = member(key);
    if (!v)
      throw InputError{args_error(key, fmt::format("command {} missing required key {}", command, key))};
    auto r = read(*v);
    if (!r) throw InputError{args_error(key, r.error())};
    return std::move(*r);
  }

  // An optional named argument: missing or null gives nullopt.
  template <class F>
  auto opt(std::string_view key, F read)
      -> std::optional<typename std::invoke_result_t<F, const json::Json&>::value_type> {
    const json::Json* v = member(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = read(*v);
    if (!r) throw InputError{args_error(key, r.error())};
    return std::move(*r);
  }

  // A shared state registered by kind.
  template <class T>
  std::shared_ptr<T> state(std::string_view key) {
    auto s = app.states.get<T>();
    if (!s)
      throw InputError{
          fmt::format("state `{}` of command `{}` is not registered with the shell", key, command)};
    return s;
  }

  const CallBody& body() const { return call.body; }
  const Headers& headers() const { return call.headers; }

  App& app;
  CommandCall& call;
  std::string_view command;

 private:
  // The member of the JSON body; throws the bytes-payload text for a raw body.
  const json::Json* member(std::string_view key);
  std::string args_error(std::string_view key, const std::string& text) const;
};

// ---- results to JSON ----
void write_value(json::Writer& w, bool v);
void write_value(json::Writer& w, const std::string& v);
void write_value(json::Writer& w, uint64_t v);
void write_value(json::Writer& w, int64_t v);
void write_value(json::Writer& w, uint32_t v);
void write_value(json::Writer& w, int32_t v);
void write_value(json::Writer& w, double v);
void write_value(json::Writer& w, Null);
void write_value(json::Writer& w, const json::Json& v);
template <class T>
void write_value(json::Writer& w, const std::vector<T>& v);
template <class T>
void write_value(json::Writer& w, const std::optional<T>& v);
// Records: any type with an ADL-found write_json(json::Writer&, const T&).
template <class T>
requires requires(json::Writer& w, const T& t) { write_json(w, t); }
void write_value(json::Writer& w, const T& v) { write_json(w, v); }
template <class T>
void write_value(json::Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_value(w, e);
  w.end_array();
}
template <class T>
void write_value(json::Writer& w, const std::optional<T>& v) {
  if (v)
    write_value(w, *v);
  else
    w.null();
}

template <class T>
void answer_value(CallReply& reply, const T& value) {
  if constexpr (std::is_same_v<T, Bytes>) {
    reply.ok_bytes(value.data);
  } else {
    std::string out;
    json::Writer w(out);
    write_value(w, value);
    if (!w.ok())
      reply.fail(fmt::format("JSON error: {}", w.error()));
    else
      reply.ok_json(std::move(out));
  }
}

template <class T>
void answer(CallReply& reply, const Res<T>& result) {
  if (!result)
    reply.fail(result.error());
  else
    answer_value(reply, *result);
}
inline void answer(CallReply& reply, const Res<void>& result) {
  if (!result)
    reply.fail(result.error());
  else
    reply.ok_json("null");
}

// Runs body(ctx) -> Res<T> (or T) and answers; catches input errors and escaped exceptions.
template <class F>
void run_body(App& app, CommandCall& call, std::string_view command, F& body) {
  try {
    Ctx ctx(app, call, command);
    auto result = body(ctx);
    if constexpr (requires {
                    result.has_value();
                    result.error();
                  }) {
      answer(call.reply, result);
    } else {
      answer_value(call.reply, result);
    }
  } catch (const InputError& e) {
    call.reply.fail(e.text);
  } catch (const std::exception& e) {
    std::string text = fmt::format("{}_command_task failed: {}", command, e.what());
    report_panic(text);
    call.reply.fail(text);
  } catch (...) {
    std::string text = fmt::format("{}_command_task failed", command);
    report_panic(text);
    call.reply.fail(text);
  }
}

// A synchronous command: runs on the calling thread and has answered when it returns.
template <class F>
void sync_command(App& app, CommandCall&& call, std::string_view command, F body) {
  run_body(app, call, command, body);
}

// An asynchronous command: moves the call into a task on the runtime and returns at once.
template <class F>
void async_command(App& app, CommandCall&& call, std::string_view command, F body) {
  Runtime::global().spawn(std::string(command) + "_command_task",
                          [&app, call = std::move(call), command, body = std::move(body)]() mutable {
                            run_body(app, call, command, body);
                          });
}

// An asynchronous command whose whole body is blocking disk work: the task runs on the blocking
// pool, so a hung folder cannot starve the workers of every other asynchronous command.
template <class F>
void blocking_command(App& app, CommandCall&& call, std::string_view command, F body) {
  Runtime::global().spawn_blocking(std::string(command) + "_command_task",
                                   [&app, call = std::move(call), command, body = std::move(body)]() mutable {
                                     run_body(app, call, command, body);
                                   });
}

}  // namespace tolvenar::lib
