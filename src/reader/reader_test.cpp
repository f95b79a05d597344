/*
 * Tests the application side against a real child process. The FakeChild tests check the protocol,
 * the replacement of children and the failure paths with handlers that need no PDF engine; the
 * ReaderEngine tests compare results through the child with results in process. A ReaderProcess
 * starts its child on the first request, so environment variables and the library path must be set
 * before that request.
 */
#include "reader/reader.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <future>

#include "pdf/pdf.h"
#include "pdf/testing.h"

namespace tolvenar::reader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string fixture(const char* name) { return pdf::testing::fixture(TV_PDF_FIXTURES, name); }

ReaderOptions child_options(milliseconds timeout = seconds(300)) {
  return {fs::path(TV_READER_CHILD), timeout};
}

// Fake handlers in the child for the protocol tests.
class FakeChild : public ::testing::Test {
 protected:
  // The child reads this variable once, at its own start, so it has to be set before a test sends
  // its first request.
  void SetUp() override { ::setenv("TV_READER_FAKE", "1", 1); }
  // Without this, later engine tests in the same process would start children that answer from the
  // fake handlers.
  void TearDown() override { ::unsetenv("TV_READER_FAKE"); }
};

// A failure comes back as "<message>", so a comparison with the expected text fails and shows the
// reason. An error reply has no pages and leaves o.error empty, which gives "<>".
std::string first_page(const ReaderOutcome& o) {
  if (o.kind != ReaderOutcome::kReply || o.reply.pages.empty()) return "<" + o.error + ">";
  return o.reply.pages[0].second;
}

TEST_F(FakeChild, BadLinesGetAnErrorReplyAndTheChildGoesOn) {
  ReaderProcess r(child_options());
  auto a = first_page(r.request(fulltext::RequestPdf{"a"}));
  pid_t pid = r.child_pid();
  EXPECT_EQ(a, fmt::format("a {}", pid));
  // The outcome stays kReply because the exchange itself worked; the error travels inside the
  // reply. Even the empty line must be answered, or request_line would wait for the whole timeout.
  for (const char* line : {"", "{", R"({"op":"nope"})", R"({"op":"ocrPdf","path":"x","page":-1})"}) {
    auto o = r.request_line(line);
    ASSERT_EQ(o.kind, ReaderOutcome::kReply) << line;
    ASSERT_TRUE(o.reply.err) << line;
    EXPECT_FALSE(o.reply.err->empty());
    EXPECT_TRUE(o.reply.pages.empty());
  }
  // Key order does not matter and the unknown key "x" is accepted.
  auto ocr = r.request_line(R"({"page":7,"x":1,"path":"p","op":"ocrPdf"})");
  EXPECT_EQ(ocr.reply.text, "p#7");
  // The same process id as at the start shows that none of the bad lines cost the child its life.
  EXPECT_EQ(first_page(r.request(fulltext::RequestPdf{"b"})), fmt::format("b {}", pid));
}

TEST_F(FakeChild, PrintingOnStandardOutputDoesNotShiftTheReplies) {
  ReaderProcess r(child_options());
  // If the printed line reached the reply pipe, it would be taken as the answer to this request,
  // and the real answer would go to the next one.
  auto noisy = first_page(r.request(fulltext::RequestPdf{"print"}));
  EXPECT_EQ(noisy, fmt::format("print {}", r.child_pid()));
  auto next = first_page(r.request(fulltext::RequestPdf{"next"}));
  EXPECT_EQ(next, fmt::format("next {}", r.child_pid()));
}

TEST_F(FakeChild, FortyRequestsPerChild) {
  ReaderProcess r(child_options());
  pid_t first = -1;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(r.request(fulltext::RequestPdf{"x"}).kind, ReaderOutcome::kReply);
    if (i == 0) first = r.child_pid();
    EXPECT_EQ(r.child_pid(), first);
  }
  // The count stands at 40 here, so request 41 stops the child, resets the count to 0 and raises
  // it to 1 for the new child.
  ASSERT_EQ(r.request(fulltext::RequestPdf{"x"}).kind, ReaderOutcome::kReply);
  EXPECT_NE(r.child_pid(), first);
  EXPECT_EQ(r.request_count(), 1u);
  // Signal 0 only asks whether the process exists. A child that had ended but was not yet waited
  // for would still be found.
  EXPECT_EQ(::kill(first, 0), -1);  // stopped and reaped
}

TEST_F(FakeChild, AKilledChildFailsTheRequestAtOnce) {
  ReaderProcess r(child_options());
  ASSERT_EQ(r.request(fulltext::RequestPdf{"x"}).kind, ReaderOutcome::kReply);
  pid_t pid = r.child_pid();
  auto start = steady_clock::now();
  // The request blocks in its own thread. This thread leaves r alone until get() returns, because
  // a ReaderProcess may be used by one thread at a time.
  auto pending = std::async(std::launch::async, [&] { return r.request(fulltext::RequestPdf{"hang"}); });
  // Leaves time for the request to be written. A child killed earlier could make the write fail,
  // which gives the other error text.
  std::this_thread::sleep_for(milliseconds(200));
  ::kill(pid, SIGKILL);
  auto o = pending.get();
  EXPECT_LT(steady_clock::now() - start, seconds(60));  // not the 300 s reply limit
  EXPECT_EQ(o.kind, ReaderOutcome::kFailed);
  EXPECT_EQ(o.error, "Leseprozess abgebrochen");
  EXPECT_EQ(r.child_pid(), -1);
  auto y = first_page(r.request(fulltext::RequestPdf{"y"}));
  EXPECT_EQ(y, fmt::format("y {}", r.child_pid()));
  EXPECT_NE(r.child_pid(), pid);
}

TEST_F(FakeChild, NoReplyWithinTheLimit) {
  ReaderProcess r(child_options(milliseconds(300)));
  // The handler sleeps for an hour, so the wait runs out after 300 ms. That ends in the same
  // branch as a closed channel, hence the same error text, and the child is stopped.
  auto o = r.request(fulltext::RequestPdf{"hang"});
  EXPECT_EQ(o.kind, ReaderOutcome::kFailed);
  EXPECT_EQ(o.error, "Leseprozess abgebrochen");
  EXPECT_EQ(r.child_pid(), -1);
}

TEST(ReaderEngine, MissingEngineReachesTheCallerUnchanged) {
  fs::path empty = fs::temp_directory_path() / fmt::format("tolvenar-reader-empty-{}", ::getpid());
  fs::create_directories(empty);
  // start() hands this empty folder to the child only while no engine is loaded in this process; a
  // loaded engine's folder would take precedence.
  pdf::set_library_path(empty);
  ReaderProcess r(child_options());
  auto t = pdf_text(r, fixture("three.pdf"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "pdfium fehlt");
  fs::remove_all(empty);
}

TEST(ReaderEngine, ChildAndInProcessGiveTheSameText) {
  // The child finds the engine through TOLVENAR_PDFIUM, set from the configured folder.
  pdf::set_library_path(fs::path(TV_ENGINE_DIR));
  ReaderProcess child(child_options());
  // An executable that cannot be started makes the request kUnavailable, and pdf_text then does
  // the work in process. The loop below therefore covers both routes.
  ReaderProcess unstartable(ReaderOptions{fs::path("/nonexistent/tolvenar"), seconds(300)});
  auto in_process = pdf::page_texts(fixture("three.pdf"));
  ASSERT_TRUE(in_process) << in_process.error();
  for (ReaderProcess* r : {&child, &unstartable}) {
    auto t = pdf_text(*r, fixture("three.pdf"));
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->pages.size(), in_process->pages.size());
    for (size_t i = 0; i < t->pages.size(); ++i) {
      EXPECT_EQ(t->pages[i].text, in_process->pages[i].text);
      EXPECT_EQ(t->pages[i].page, in_process->pages[i].page);
    }
    EXPECT_EQ(t->ocr_pages, in_process->ocr_pages);
    EXPECT_EQ(t->unit, fulltext::TextUnit::kPage);
  }
  EXPECT_EQ(unstartable.request(fulltext::RequestPdf{"x"}).kind, ReaderOutcome::kUnavailable);
  auto err = pdf_text(child, fixture("broken.pdf"));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), pdf::page_texts(fixture("broken.pdf")).error());
}

// Its own process (the ctest entry tolvenar_reader_engine_variable): the engine is found through
// TOLVENAR_PDFIUM while the configured folder (the executable's, as start-up sets it) has none,
// and the child is sent to the folder where it was found.
TEST(ReaderEngineFromVariable, TheChildLooksWhereTheEngineWasFound) {
  if (!std::getenv("TV_READER_FROM_VARIABLE")) GTEST_SKIP() << "run by tolvenar_reader_engine_variable";
  fs::path empty = fs::temp_directory_path() / fmt::format("tolvenar-reader-noengine-{}", ::getpid());
  fs::create_directories(empty);
  pdf::set_library_path(empty);
  // Loading first makes loaded_folder() name the folder from the variable, which start() prefers
  // to the empty configured one.
  ASSERT_TRUE(pdf::load_library());
  EXPECT_EQ(pdf::loaded_folder(), fs::path(std::getenv("TOLVENAR_PDFIUM")));
  ReaderProcess child(child_options());
  auto t = pdf_text(child, fixture("three.pdf"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->pages.size(), pdf::page_texts(fixture("three.pdf"))->pages.size());
  fs::remove_all(empty);
}

TEST(ReaderEngine, ScannedPageRecognisedInTheChild) {
  pdf::set_library_path(fs::path(TV_ENGINE_DIR));
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ReaderProcess r(child_options());
  auto text = ocr_pdf_page(r, fixture("scan.pdf"), 0);  // page 0 is the first page
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("Baustelle"), std::string::npos) << *text;
  // An error raised inside the child reaches the caller with its text unchanged.
  auto past = ocr_pdf_page(r, fixture("scan.pdf"), 2);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "page index out of range");
}

}  // namespace
}  // namespace tolvenar::reader
