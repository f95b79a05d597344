// Stand-in for the command dispatcher until it lands on main.
#include "lib/dispatcher.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/webview_watch.h"

namespace tolvenar::lib {

bool invoke_handler(App& app, CommandCall&& call) {
  if (call.name == "app_info") {
    std::string out;
    skarnel::json::Writer w(out);
    char host[256] = "Computer";
    gethostname(host, sizeof host - 1);
    const char* user = std::getenv("USER");
    w.begin_object()
        .field("deviceId", "0000000000000000")
        .field("hostName", host)
        .field("userName", user ? user : "")
        .field("platform", "linux")
        .field("version", "0.1.21")
        .field("sep", "/")
        .field("mobile", false)
        .field("e2e", std::getenv("TOLVENAR_E2E") != nullptr)
        .key("locales")
        .begin_array()
        .end_array()
        .end_object();
    call.reply.ok_json(out);
    return true;
  }
  if (call.name == "app_crash_take") {
    auto note = app_crash_take();
    std::string out;
    if (note)
      skarnel::json::append_string(out, *note);
    else
      out = "null";
    call.reply.ok_json(out);
    return true;
  }
  return false;
}

}  // namespace tolvenar::lib
