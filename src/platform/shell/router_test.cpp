/*
 * Tests the router's rules through a FakeShell, which records window actions, and a handler that
 * records forwarded commands. Refusals are proved twice: by the reply text and by those records
 * staying empty. The caller and navigation rules are pure functions and are checked by tables, and
 * the event names are compared with the front end's source.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/shell/fake_shell.h"

namespace tolvenar::shell {
namespace {

// Each test starts with one window, "main", and may change the request or the configuration before
// calling.
struct RouterFixture : ::testing::Test {
  FakeShell sh;
  ShellConfig cfg;
  std::vector<IpcRequest> forwarded;

  void SetUp() override {
    sh.add_window("main");
    // Grants exactly three built-in operations; everything else behind the marker must be refused.
    cfg.permit = [](std::string_view id, const IpcRequest&) {
      return id == "plugin:window|minimize" || id == "plugin:event|listen" ||
             id == "plugin:path|resolve_directory";
    };
    cfg.on_command = [this](IpcRequest rq, IpcResponder respond) {
      // The copy is kept so that tests can see what arrived; the constant 42 shows that a reply
      // came from this handler.
      forwarded.push_back(rq);
      respond({ReplyStatus::kOk, "application/json", "42"});
    };
  }

  // Yields a call that passes the origin check; tests spoil single fields to provoke a refusal.
  IpcRequest request(std::string command, std::string body = "") {
    IpcRequest rq;
    rq.window_label = rq.webview_label = "main";
    rq.origin = "tolvenar://localhost";
    rq.local = true;
    rq.method = "POST";
    rq.command = std::move(command);
    rq.body = std::move(body);
    return rq;
  }

  // Routes one call and expects exactly one answer. The count is read as soon as route_ipc
  // returns, so this works only for handlers that answer before returning.
  IpcReply call(IpcRequest rq) {
    IpcReply out;
    int answers = 0;
    route_ipc(sh, cfg, std::move(rq), [&](IpcReply r) {
      out = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    return out;
  }
};

TEST_F(RouterFixture, CallsThatAreNotLocalAreRefusedBeforeRouting) {
  auto foreign = request("app_info");
  foreign.origin = "https://evil.example";
  foreign.local = false;
  IpcReply r = call(foreign);
  EXPECT_EQ(r.status, ReplyStatus::kError);
  EXPECT_EQ(r.body, "\"IPC refused for origin https://evil.example\"");
  // Our origin named in the header, but the page itself is not ours.
  auto spoofed = request("plugin:window|minimize");
  // minimize is granted, so only the missing local flag can cause this refusal.
  spoofed.local = false;
  EXPECT_EQ(call(spoofed).status, ReplyStatus::kError);
  // Application commands are refused as well.
  auto command = request("app_info");
  command.local = false;
  EXPECT_EQ(call(command).status, ReplyStatus::kError);
  // No handler and no window action ran for any of the three calls.
  EXPECT_TRUE(forwarded.empty());
  EXPECT_TRUE(sh.actions().empty());
  EXPECT_EQ(app_origin(cfg), "tolvenar://localhost");
}

TEST_F(RouterFixture, UngrantedBuiltinsAnswerTheAclText) {
  // The router has no set_size operation either; the ACL text shows that the permission is checked
  // before the name is looked up.
  IpcReply r = call(request("plugin:window|set_size", R"({"value":{"width":1}})"));
  EXPECT_EQ(r.status, ReplyStatus::kError);
  EXPECT_EQ(r.body, "\"Command plugin:window|set_size not allowed by ACL\"");
  EXPECT_TRUE(sh.actions().empty());
}

TEST_F(RouterFixture, GrantedBuiltinsRunOnTheCallingWindow) {
  EXPECT_EQ(call(request("plugin:window|minimize")).body, "null");
  // The request carries no "label", so the action falls on the calling window.
  EXPECT_EQ(sh.actions(), std::vector<std::string>{"minimize main"});
  EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"files-changed"})")).body, "null");
  // emit tells whether a page took the event: true for the name subscribed above, false for one
  // nobody listens to.
  EXPECT_TRUE(sh.emit("", "files-changed", "[]"));
  EXPECT_FALSE(sh.emit("", "drives-changed", "[]"));
  EXPECT_EQ(call(request("plugin:path|resolve_directory", R"({"directory":7})")).body,
            "\"/home/test/Downloads\"");
  // 99 is no known folder, so the call is granted and still fails, with the operation's own text.
  EXPECT_EQ(call(request("plugin:path|resolve_directory", R"({"directory":99})")).body, "\"unknown path\"");
}

// The fixture's permit would refuse this name; reaching the handler shows that commands without
// the marker never ask it. Headers must arrive unchanged.
TEST_F(RouterFixture, ApplicationCommandsGoToTheDispatcherUnchecked) {
  auto rq = request("fenster_liste", "{}");
  rq.headers["x-tolvenar-seq"] = "7";
  IpcReply r = call(rq);
  EXPECT_EQ(r.body, "42");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].command, "fenster_liste");
  EXPECT_EQ(forwarded[0].headers.at("x-tolvenar-seq"), "7");
  // Without a handler the caller still gets an answer instead of waiting for one.
  cfg.on_command = nullptr;
  EXPECT_EQ(call(request("fenster_liste")).body, "\"Command fenster_liste not found\"");
}

TEST_F(RouterFixture, PreflightsAreAnsweredWithoutRunningAnything) {
  auto rq = request("plugin:window|minimize");
  // The command is one that a POST would run, so an empty action list shows that the pre-flight
  // ended the call early.
  rq.method = "OPTIONS";
  EXPECT_EQ(call(rq).status, ReplyStatus::kOk);
  EXPECT_TRUE(sh.actions().empty());
}

// The page's bridge listens under the names the shell sends.
TEST(WindowEvents, TheBridgeUsesTheShellsNames) {
  // The path is relative to the working folder, so the test depends on where it is started; a
  // failure prints that folder.
  std::ifstream in("../../../frontend/src/frame/bridge.ts");
  ASSERT_TRUE(in) << "bridge.ts not found from " << std::filesystem::current_path();
  std::stringstream text;
  text << in.rdbuf();
  std::string src = text.str();
  std::smatch block;
  // Captures the text between the braces of WINDOW_EVENTS up to the first closing brace, so the
  // object must stay flat.
  ASSERT_TRUE(std::regex_search(src, block, std::regex(R"(WINDOW_EVENTS = \{([^}]*)\})")));
  std::map<std::string, std::string> bridge;
  std::string body = block[1];
  const std::regex entry(R"re((\w+): "([^"]+)")re");
  for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
    bridge[(*it)[1]] = (*it)[2];
  std::map<std::string, std::string> shell = {{"resized", std::string(kEventResized)},
                                              {"moved", std::string(kEventMoved)},
                                              {"focus", std::string(kEventFocus)}};
  // Comparing whole maps fails on a renamed event as well as on one that only one side has.
  EXPECT_EQ(bridge, shell);
}

TEST(IpcCaller, OnlyPostsFromTheAppsOwnPageAreLocal) {
  ShellConfig app;
  ShellConfig dev;
  dev.page_origin = "http://127.0.0.1:1420";
  const std::string page = "tolvenar://localhost/index.html?fenster=a#/project/a/files";
  // Rows hold references and views into app, dev and page, which therefore have to be declared
  // before the table and outlive it. Most refused rows spoil one input of the first, accepted one.
  struct Case {
    const char* what;
    const ShellConfig& cfg;
    std::string_view method;
    std::optional<std::string_view> origin;
    std::string_view page;
    IpcCaller want;
  } cases[] = {
      {"POST from the app origin", app, "POST", "tolvenar://localhost", page, IpcCaller::kLocal},
      {"its pre-flight", app, "OPTIONS", "tolvenar://localhost", page, IpcCaller::kLocal},
      {"GET of an <img>", app, "GET", "tolvenar://localhost", page, IpcCaller::kRefused},
      {"GET without Origin", app, "GET", std::nullopt, page, IpcCaller::kRefused},
      {"POST without Origin", app, "POST", std::nullopt, page, IpcCaller::kRefused},
      {"opaque origin", app, "POST", "null", page, IpcCaller::kRefused},
      {"another origin (a frame)", app, "POST", "https://contoso.sharepoint.com", page, IpcCaller::kRefused},
      {"origin with a path", app, "POST", "tolvenar://localhost/", page, IpcCaller::kRefused},
      {"development origin, not configured", app, "POST", "http://127.0.0.1:1420", "http://127.0.0.1:1420/",
       IpcCaller::kRefused},
      {"development origin, configured", dev, "POST", "http://127.0.0.1:1420",
       "http://127.0.0.1:1420/index.html", IpcCaller::kLocal},
      {"app origin under the development server", dev, "POST", "tolvenar://localhost", page,
       IpcCaller::kRefused},
      {"page off the app origin", app, "POST", "tolvenar://localhost", "https://evil.example/",
       IpcCaller::kRefused},
      {"page on a look-alike host", app, "POST", "tolvenar://localhost", "tolvenar://localhost.evil/x",
       IpcCaller::kRefused},
      {"no page", app, "POST", "tolvenar://localhost", "", IpcCaller::kRefused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_ipc_caller(c.method, c.origin, c.page, c.cfg), c.want) << c.what;
}

TEST(Navigation, FramesAreThePagesLinksGoToTheOpener) {
  ShellConfig cfg;
  using K = NavigationKind;
  const std::string_view sp = "https://contoso.sharepoint.com/sites/a/doc.aspx";
  // The expected verdict reads {allow, hand_to_opener}. The same foreign address gives different
  // results by kind: allowed as a frame load, refused as a main-frame response, handed out as a
  // link click.
  struct Case {
    const char* what;
    K kind;
    std::string_view uri;
    bool link, main;
    NavigationVerdict want;
  } cases[] = {
      {"own page", K::kAction, "tolvenar://localhost/index.html#/x", false, false, {true, false}},
      {"sub-frame to SharePoint", K::kAction, sp, false, false, {true, false}},
      {"its response in the frame", K::kResponse, sp, false, false, {true, false}},
      {"main frame pushed off the origin",
       K::kResponse,
       "https://evil.example/",
       false,
       true,
       {false, false}},
      {"main frame on the origin",
       K::kResponse,
       "tolvenar://localhost/index.html",
       false,
       true,
       {true, false}},
      {"blob document", K::kResponse, "blob:tolvenar://localhost/1", false, true, {true, false}},
      {"link click outside", K::kAction, "https://example.org/", true, false, {false, true}},
      {"link click inside", K::kAction, "tolvenar://localhost/index.html#/y", true, false, {true, false}},
      {"new window outside", K::kNewWindow, "https://example.org/", true, false, {false, true}},
      {"new window inside", K::kNewWindow, "tolvenar://localhost/index.html", false, false, {false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.kind, c.uri, c.link, c.main, cfg), c.want) << c.what;
}

TEST(FakeWindows, TakenLabelsAreRefusedAndHooksRun) {
  FakeShell sh;
  WindowSpec spec;
  spec.label = "fenster-0011223344556677";
  spec.page = "index.html?fenster=p#/project/p/files";
  spec.visible = false;
  EXPECT_EQ(sh.create_window(spec), std::nullopt);
  // The second window with the same label is refused with a text that names the label, and the
  // first one stays.
  EXPECT_EQ(sh.create_window(spec), "a window with the label `fenster-0011223344556677` already exists");
  ASSERT_NE(sh.window(spec.label), nullptr);
  EXPECT_FALSE(sh.window(spec.label)->visible);
  std::vector<WindowEvent> seen;
  sh.on_window_event(spec.label, [&](WindowEvent e) { seen.push_back(e); });
  sh.raise_window_event(spec.label, WindowEvent::kFocusGained);
  // Destroying reports kDestroyed to the hook, after the focus event raised by hand.
  sh.destroy(spec.label);
  EXPECT_EQ(seen, (std::vector<WindowEvent>{WindowEvent::kFocusGained, WindowEvent::kDestroyed}));
  // A destroyed window gives its label back, so the same spec works again.
  EXPECT_EQ(sh.create_window(spec), std::nullopt);
}

}  // namespace
}  // namespace tolvenar::shell
