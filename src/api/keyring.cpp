/*
 * Stores, looks up and clears one secret in the Secret Service with libsecret's blocking calls.
 * open_secret_entry connects to the service first and hands out an entry only if that works. The
 * entry then passes the same schema and attributes on each call, so read and remove find what
 * write stored.
 */
#include "api/keyring.h"

#include <libsecret/secret.h>

namespace tolvenar::api {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "app.tolvenar.doraduza.api";
    // Matching goes by the attributes alone, so an item stored under another schema name is found
    // too.
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Takes ownership of `err`: the message is copied before the free, and the caller must not touch
// the pointer afterwards.
std::string take_error(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

class SecretEntry : public TokenEntry {
 public:
  SecretEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  Res<std::string> read() override {
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service_.c_str(), "account",
                                            account_.c_str(), nullptr);
    if (err) return fail(take_error(err));
    // Null without an error means that no item matched; the caller gets a failure, not an empty
    // secret.
    if (!pw) return fail("no entry");
    std::string out = pw;
    secret_password_free(pw);
    return out;
  }

  Res<void> write(std::string_view secret) override {
    GError* err = nullptr;
    std::string label = service_ + " " + account_;
    // A string_view need not end in a zero byte, but libsecret takes a C string.
    std::string value(secret);
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                               &err, "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (err) return fail(take_error(err));
    return {};
  }

  Res<void> remove() override {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "account",
                               account_.c_str(), nullptr);
    // A clear that matched nothing sets no error, so removing an absent entry succeeds.
    if (err) return fail(take_error(err));
    return {};
  }

 private:
  std::string service_, account_;
};

}  // namespace

std::unique_ptr<TokenEntry> open_secret_entry(const std::string& service, const std::string& account) {
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!svc) {
    if (err) g_error_free(err);
    return nullptr;
  }
  g_object_unref(svc);
  return std::make_unique<SecretEntry>(service, account);
}

}  // namespace tolvenar::api
