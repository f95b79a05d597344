/*
 * Looks up the named arguments that the readers in the header ask for, words their errors, and
 * maps plain result types onto the JSON writer.
 */
#include "lib/wrap.h"

namespace tolvenar::lib {

const json::Json* Ctx::member(std::string_view key) {
  // A raw body has no keys, so even an optional argument is refused here rather than taken as
  // missing.
  if (call.body.is_raw())
    throw InputError{args_error(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         command, key))};
  const json::Json* body = call.body.json();
  // No body or a body that is no object counts as a missing key: arg() then throws, opt() gives
  // nullopt.
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

std::string Ctx::args_error(std::string_view key, const std::string& text) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, text);
}

void write_value(json::Writer& w, bool v) { w.value(v); }
void write_value(json::Writer& w, const std::string& v) { w.value(v); }
void write_value(json::Writer& w, uint64_t v) { w.value(v); }
void write_value(json::Writer& w, int64_t v) { w.value(v); }
void write_value(json::Writer& w, uint32_t v) { w.value(v); }
void write_value(json::Writer& w, int32_t v) { w.value(v); }
void write_value(json::Writer& w, double v) { w.value_f64(v); }
void write_value(json::Writer& w, Null) { w.null(); }
void write_value(json::Writer& w, const json::Json& v) { w.json(v); }

}  // namespace tolvenar::lib
