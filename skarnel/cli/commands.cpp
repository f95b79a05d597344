/*
 * Carries out one command per call: the parsed arguments arrive as a variant, and run() hands each
 * alternative to its function. Indexing cuts the input into lines, turns each into a document and
 * feeds a writer; delete and merge open an existing index with a small single-threaded writer; the
 * segment listing needs no writer. A writing command finishes by waiting for the merge threads,
 * which uses the writer up. Engine errors come back as values and end the command at once, whereas
 * refused input lines are collected and only change the exit status.
 */
#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "skarnel/cli/args.h"
#include "skarnel/cli/cli.h"
#include "skarnel/cli/query_json.h"
#include "skarnel/cli/search.h"
#include "skarnel/cli/values.h"
#include "skarnel/directory/mmap_directory.h"
#include "skarnel/indexer/index_writer.h"

namespace skarnel::cli {
namespace {

using index::Index;

// Writer budget of the commands that only delete or merge.
constexpr uint64_t kSmallWriterBudget = 50'000'000;

// The lines of a stream as `std::getline` cuts them, read a large block at a time: each line is
// handed over where it lies in the block instead of being copied out one character at a time.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), buf_(kBlock) {}
  // The next line, without its '\n'; valid until the next call. False at the end.
  bool next(std::string_view& line) {
    for (;;) {
      if (const void* nl = std::memchr(buf_.data() + begin_, '\n', end_ - begin_)) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data());
        line = std::string_view(buf_.data() + begin_, at - begin_);
        begin_ = at + 1;
        return true;
      }
      // The input is spent and no '\n' is left in the buffer. What remains is a last line without
      // its end, handed out once; the next call finds begin_ == end_ and stops.
      if (eof_) {
        if (begin_ == end_) return false;
        line = std::string_view(buf_.data() + begin_, end_ - begin_);
        begin_ = end_;
        return true;
      }
      // The partial line to the front, room made for a line longer than the block, then more.
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      // After the move the buffer is full only when one partial line fills it. Without the
      // doubling, the read would ask for zero bytes, never reach the end of the input and loop
      // forever.
      if (end_ == buf_.size()) buf_.resize(2 * buf_.size());
      in_.read(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
      end_ += static_cast<size_t>(in_.gcount());
      // A read that meets the end fails the stream but may still have delivered bytes, so the loop
      // goes round once more to scan them.
      if (!in_) eof_ = true;
    }
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  std::istream& in_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;  // the unread bytes
  bool eof_ = false;
};

int engine_failure(std::ostream& err, const EngineError& e) {
  err << "skarnel-cli: " << e.display() << "\n";
  return kExitEngine;
}

// The schema is read and checked before the folder is created, so a bad schema leaves nothing on
// disk and counts as a usage error. Later engine errors return straight away, without reaching the
// final commit.
int run_index(const IndexArgs& a, std::istream& in, std::ostream& err) {
  std::ifstream schema_in(a.schema_file, std::ios::binary);
  if (!schema_in) {
    err << fmt::format("skarnel-cli: cannot read the schema file {}\n", a.schema_file);
    return kExitUsage;
  }
  std::stringstream text;
  text << schema_in.rdbuf();
  auto schema = schema::Schema::from_json_text(text.str());
  if (!schema) {
    err << fmt::format("skarnel-cli: schema {}: {}\n", a.schema_file, schema.error());
    return kExitUsage;
  }
  std::error_code ec;
  std::filesystem::create_directories(a.dir, ec);
  if (ec) {
    err << fmt::format("skarnel-cli: cannot create {}: {}\n", a.dir, ec.message());
    return kExitEngine;
  }
  // The clock also covers opening the index, the commits and the wait for merges, so the rate
  // describes the whole job and not just the parsing.
  auto start = std::chrono::steady_clock::now();
  auto folder = open_folder(a.dir);
  if (!folder) return engine_failure(err, folder.error());
  auto idx = Index::open_or_create(std::move(*folder), std::move(*schema));
  if (!idx) return engine_failure(err, idx.error());
  auto writer = indexer::IndexWriter::create(*idx, a.threads, a.memory);
  if (!writer) return engine_failure(err, writer.error());

  std::vector<uint64_t> refused;
  uint64_t documents = 0, line_no = 0, bytes = 0;
  LineReader lines(in);
  std::string_view line;
  while (lines.next(line)) {
    ++line_no;
    bytes += line.size() + 1;
    // Blank lines are skipped only after they have been counted, so a refused line is reported by
    // its real position in the input.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto doc = document_from_json_line(line, idx->schema());
    if (!doc) {
      err << fmt::format("line {} refused: {}\n", line_no, doc.error());
      refused.push_back(line_no);
      continue;
    }
    if (auto r = writer->add_document(std::move(*doc)); !r) return engine_failure(err, r.error());
    ++documents;
    // Counts accepted documents, not lines: with a value of 2 and five documents it commits after
    // the second and the fourth, and the commit after the loop takes the fifth.
    if (a.commit_every && documents % *a.commit_every == 0) {
      if (auto c = writer->commit(); !c) return engine_failure(err, c.error());
    }
  }
  if (auto c = writer->commit(); !c) return engine_failure(err, c.error());
  if (auto w = std::move(*writer).wait_merging_threads(); !w) return engine_failure(err, w.error());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string summary;
  json::Writer w(summary);
  w.begin_object().field("documents", documents).key("refused").begin_array();
  for (uint64_t n : refused) w.value(n);
  w.end_array().key("seconds").value_f64(seconds).key("mb_per_s");
  // Megabytes of 1,000,000 bytes: 50,000,000 bytes in 2 seconds give 25. The test keeps a zero
  // duration from dividing.
  w.value_f64(seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0).end_object();
  err << summary << "\n";
  // Refused lines make the status 1 even though the accepted documents are committed by now.
  return refused.empty() ? kExitOk : kExitEngine;
}

int run_delete(const DeleteArgs& a, std::ostream& err) {
  auto idx = open_existing(a.dir);
  if (!idx) return engine_failure(err, idx.error());
  // Resolved before the writer is created, so an unknown or non-text field exits with 2 without
  // taking the writer lock.
  auto term = text_term(idx->schema(), a.field, a.text);
  if (!term) {
    err << "skarnel-cli: " << term.error() << "\n";
    return kExitUsage;
  }
  auto writer = indexer::IndexWriter::create(*idx, 1, kSmallWriterBudget);
  if (!writer) return engine_failure(err, writer.error());
  writer->delete_term(*term);
  if (auto c = writer->commit(); !c) return engine_failure(err, c.error());
  if (auto w = std::move(*writer).wait_merging_threads(); !w) return engine_failure(err, w.error());
  return kExitOk;
}

int run_merge(const MergeArgs& a, std::ostream& err) {
  auto idx = open_existing(a.dir);
  if (!idx) return engine_failure(err, idx.error());
  auto writer = indexer::IndexWriter::create(*idx, 1, kSmallWriterBudget);
  if (!writer) return engine_failure(err, writer.error());
  // Listed while the writer is held: its lock keeps another process from changing the segments
  // between the listing and the merge.
  auto metas = idx->searchable_segment_metas();
  if (!metas) return engine_failure(err, metas.error());
  std::vector<index::SegmentId> ids;
  for (const auto& m : *metas) ids.push_back(m.id());
  // An index without segments has nothing to merge, and that counts as success.
  if (!ids.empty()) {
    if (auto r = writer->merge(std::move(ids)).wait(); !r) return engine_failure(err, r.error());
  }
  if (auto w = std::move(*writer).wait_merging_threads(); !w) return engine_failure(err, w.error());
  return kExitOk;
}

int run_segments(const SegmentsArgs& a, std::ostream& out, std::ostream& err) {
  auto idx = open_existing(a.dir);
  if (!idx) return engine_failure(err, idx.error());
  auto metas = idx->searchable_segment_metas();
  if (!metas) return engine_failure(err, metas.error());
  using index::SegmentComponent;
  const std::pair<std::string_view, SegmentComponent> components[] = {
      {"idx", SegmentComponent::postings()},     {"pos", SegmentComponent::positions()},
      {"term", SegmentComponent::terms()},       {"store", SegmentComponent::store()},
      {"fast", SegmentComponent::fast_fields()}, {"fieldnorm", SegmentComponent::field_norms()},
      {"del", SegmentComponent::delete_file()},
  };
  for (const auto& m : *metas) {
    std::string line;
    json::Writer w(line);
    w.begin_object()
        .field("id", m.id().uuid_string())
        .field("max_doc", m.max_doc())
        .field("deleted", m.num_deleted_docs())
        .key("bytes")
        .begin_object();
    for (const auto& [ext, component] : components) {
      // Only a segment with deletions has a delete file to measure.
      if (component.kind == SegmentComponent::Kind::Delete && !m.has_deletes()) continue;
      std::error_code ec;
      auto size = std::filesystem::file_size(std::filesystem::path(a.dir) / m.relative_path(component), ec);
      // A size that cannot be read leaves its key out, and the listing goes on.
      if (!ec) w.field(ext, static_cast<uint64_t>(size));
    }
    w.end_object().end_object();
    out << line << "\n";
  }
  return kExitOk;
}

}  // namespace

int run(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto cmd = parse_args(args);
  if (!cmd) {
    err << "skarnel-cli: " << cmd.error() << "\n" << kUsage;
    return kExitUsage;
  }
  if (auto* a = std::get_if<IndexArgs>(&*cmd)) return run_index(*a, in, err);
  if (auto* a = std::get_if<SearchArgs>(&*cmd)) return run_search(*a, out, err);
  if (auto* a = std::get_if<DeleteArgs>(&*cmd)) return run_delete(*a, err);
  if (auto* a = std::get_if<MergeArgs>(&*cmd)) return run_merge(*a, err);
  // The one alternative left. std::get throws for any other, so a new command needs a branch of
  // its own above this line.
  return run_segments(std::get<SegmentsArgs>(*cmd), out, err);
}

}  // namespace skarnel::cli
