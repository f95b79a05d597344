/*
 * Wraps libsecret's synchronous password calls in three helpers, lookup, store and clear, which
 * share one schema and take an optional cancellable. The client passes none, so its calls wait as
 * long as the service takes. The probe runs the same helpers under a watchdog thread that cancels
 * them when the time limit passes, so it exercises the path real values take.
 */
#include "platform/secret/secret.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvenar::secret {

namespace {

// Static, so the pointer stays valid for as long as libsecret may use it. The entry with a null
// name ends the attribute list.
const SecretSchema* schema() {
  // Matching ignores the schema name, so entries made by other clients with the same two
  // attributes are found as well.
  static const SecretSchema s = {"app.tolvenar.doraduza.Token",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string error_text(GError* error, bool access) {
  std::string text =
      access ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ";
  text += error && error->message ? error->message : "unknown error";
  return text;
}

// Errors from the bus or from I/O mean the store was not reached. Cancellation is a G_IO_ERROR
// too, so a cancelled write is also reported as an access error.
bool is_access_error(GError* error) {
  return error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
}

// The views are copied because libsecret needs null-terminated strings. A missing entry gives a
// null value without an error, so the value alone decides the result.
std::optional<std::string> lookup(std::string_view service, std::string_view key, GCancellable* cancel) {
  std::string s(service), k(key);
  GError* error = nullptr;
  gchar* value =
      secret_password_lookup_sync(schema(), cancel, &error, "service", s.c_str(), "key", k.c_str(), nullptr);
  g_clear_error(&error);
  if (!value) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

// The attributes address the entry, and storing under the same pair replaces its value. The label
// is for display: service "mail" and key "token" give "token.mail".
WriteError store(std::string_view service, std::string_view key, std::string_view value,
                 GCancellable* cancel) {
  std::string s(service), k(key), v(value);
  std::string label = k + "." + s;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(),
                                           cancel, &error, "service", s.c_str(), "key", k.c_str(), nullptr);
  if (ok) return std::nullopt;
  // The text must be built before the error it reads is freed.
  std::string text = error_text(error, is_access_error(error));
  g_clear_error(&error);
  return text;
}

void clear(std::string_view service, std::string_view key, GCancellable* cancel) {
  std::string s(service), k(key);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), cancel, &error, "service", s.c_str(), "key", k.c_str(), nullptr);
  // The outcome is dropped, but the error object still has to be freed.
  g_clear_error(&error);
}

class SecretServiceClient : public SecretClient {
 public:
  std::optional<std::string> get(std::string_view service, std::string_view key) override {
    return lookup(service, key, nullptr);
  }
  WriteError set(std::string_view service, std::string_view key, std::string_view value) override {
    return store(service, key, value, nullptr);
  }
  void remove(std::string_view service, std::string_view key) override { clear(service, key, nullptr); }
};

// The default collection exists and is unlocked; never starts a prompt.
bool default_collection_ready(GCancellable* cancel) {
  // A missing default collection can give null without an error, so coll is checked rather than
  // error. Both objects are owned references and are released here.
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &error);
  if (!svc) {
    g_clear_error(&error);
    return false;
  }
  SecretCollection* coll = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, cancel, &error);
  g_clear_error(&error);
  bool ready = coll && !secret_collection_get_locked(coll);
  if (coll) g_object_unref(coll);
  g_object_unref(svc);
  return ready;
}

}  // namespace

std::unique_ptr<SecretClient> open_secret_service() { return std::make_unique<SecretServiceClient>(); }

// The readiness check comes first because writing to a locked collection could raise an unlock
// prompt. A cancelled GCancellable stays cancelled, so after the limit each remaining call fails
// at once instead of getting time of its own.
bool probe_secret_service(std::string_view service, std::chrono::milliseconds limit) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Cancels whatever is still waiting on the bus when the limit passes.
  std::jthread watchdog([&] {
    std::unique_lock lock(mu);
    // The predicate covers a probe that finishes before this thread starts waiting: done is
    // already true and the wait returns at once.
    if (!cv.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancel);
  });
  bool ok = false;
  if (default_collection_ready(cancel) && !store(service, "probe", "1", cancel)) {
    auto back = lookup(service, "probe", cancel);
    clear(service, "probe", cancel);
    // The cancel check comes after the delete, so running out of time there also counts as a
    // failure.
    ok = back && *back == "1" && !g_cancellable_is_cancelled(cancel);
  }
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // Joined before the unref, since the watchdog may still be using cancel.
  watchdog.join();
  g_object_unref(cancel);
  return ok;
}

}  // namespace tolvenar::secret
