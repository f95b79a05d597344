/*
 * Checks how request bodies become call bodies and how each kind of answer reaches the responder,
 * with a fake dispatcher in place of the real one. The request helper builds calls for the main
 * window with one extra header, which must arrive unchanged. Replies are gathered in a vector, so
 * their index follows the order of the dispatches.
 */
#include "lib/ipc.h"

#include <gtest/gtest.h>

namespace tolvenar::lib {
namespace {

shell::IpcRequest request(std::string command, std::string content_type, std::string body) {
  shell::IpcRequest rq;
  rq.window_label = "main";
  rq.command = std::move(command);
  rq.headers["content-type"] = std::move(content_type);
  rq.headers["x-tolvenar-path"] = "%2Ftmp%2Fa%20b";
  rq.body = std::move(body);
  return rq;
}

TEST(Ipc, JsonAndRawBodies) {
  auto json = to_command_call(request("files_scan", "application/json", R"({"rel":"a"})"), nullptr);
  ASSERT_TRUE(json);
  ASSERT_FALSE(json->body.is_raw());
  EXPECT_EQ((*json->body.json())["rel"], "a");
  EXPECT_EQ(json->window_label, "main");
  EXPECT_EQ(json->headers.at("x-tolvenar-path"), "%2Ftmp%2Fa%20b");

  // An empty JSON body stands for no arguments and must become an object, not a parse error.
  auto empty = to_command_call(request("app_info", "application/json", ""), nullptr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->body.json()->is_object());

  // The explicit length 2 keeps the leading zero byte, at which a plain literal would end.
  auto raw =
      to_command_call(request("files_write", "application/octet-stream", std::string("\0\xff", 2)), nullptr);
  ASSERT_TRUE(raw && raw->body.is_raw());
  EXPECT_EQ(*raw->body.bytes(), std::string("\0\xff", 2));

  EXPECT_FALSE(to_command_call(request("x", "application/json", "{"), nullptr));
}

TEST(Ipc, RepliesAndUnknownNames) {
  App app;
  std::vector<shell::IpcReply> replies;
  auto respond = [&](shell::IpcReply r) { replies.push_back(r); };
  // Returning false without answering is what makes dispatch_ipc send the not-found error for
  // "nope".
  auto invoke = [](App&, CommandCall&& c) {
    if (c.name == "json")
      c.reply.ok_json("{\"a\":1}");
    else if (c.name == "bytes")
      c.reply.ok_bytes("\x01\x02");
    else if (c.name == "fails")
      c.reply.fail("kaputt");
    else
      return false;
    return true;
  };
  for (const char* name : {"json", "bytes", "fails", "nope"})
    dispatch_ipc(app, request(name, "application/json", "{}"), respond, invoke);
  // Cut-off JSON does not get to the fake dispatcher, yet it must still yield a fifth reply.
  dispatch_ipc(app, request("json", "application/json", "[1,"), respond, invoke);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0].content_type, "application/json");
  EXPECT_EQ(replies[0].body, "{\"a\":1}");
  EXPECT_EQ(replies[1].content_type, "application/octet-stream");
  EXPECT_EQ(replies[1].body, "\x01\x02");
  EXPECT_EQ(replies[2].status, shell::ReplyStatus::kError);
  EXPECT_EQ(replies[2].body, "\"kaputt\"");
  EXPECT_EQ(replies[3].body, "\"Command nope not found\"");
  EXPECT_EQ(replies[4].status, shell::ReplyStatus::kError);
}

}  // namespace
}  // namespace tolvenar::lib
