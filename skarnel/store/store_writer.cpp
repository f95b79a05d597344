#include "skarnel/store/store_writer.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "skarnel/common/log.h"
#include "skarnel/common/signal_stack.h"
#include "skarnel/schema/stored_document.h"

namespace skarnel::store {

namespace {

constexpr std::string_view kLogTarget = "skarnel::store::writer";

// CompressBlock (a private copy of a finished block and its document count), or Stack (a reader
// whose blocks are appended).
struct CompressorMessage {
  std::vector<uint8_t> block;
  uint32_t num_docs = 0;
  std::unique_ptr<StoreReader> stack;
};

// A bounded channel with one receiver: senders block while it is full; once the receiver is gone
// every send fails. The sleeping receiver is woken once the channel is full or closed rather than
// per block, and outside the lock: on a shared core each wake-up cost the sender a switch or two.
class Channel {
 public:
  bool send(CompressorMessage message) {
    bool wake = false;
    {
      std::unique_lock lock(mu_);
      if (queue_.size() >= kCompressorChannelCapacity && !receiver_gone_) {
        ++blocked_senders_;
        not_full_.wait(lock, [&] { return queue_.size() < kCompressorChannelCapacity || receiver_gone_; });
        --blocked_senders_;
      }
      if (receiver_gone_) return false;
      queue_.push_back(std::move(message));
      wake = receiver_asleep_ && queue_.size() >= kCompressorChannelCapacity;
    }
    if (wake) not_empty_.notify_one();
    return true;
  }
  // The next message; none once the senders are gone and nothing is left (at once when abandoned).
  std::optional<CompressorMessage> recv() {
    bool wake = false;
    std::optional<CompressorMessage> m;
    {
      std::unique_lock lock(mu_);
      if (queue_.empty() && !senders_gone_) {
        receiver_asleep_ = true;
        not_empty_.wait(lock, [&] { return queue_.size() >= kCompressorChannelCapacity || senders_gone_; });
        receiver_asleep_ = false;
      }
      if (queue_.empty() || abandoned_) return std::nullopt;
      m = std::move(queue_.front());
      queue_.pop_front();
      wake = blocked_senders_ > 0;
    }
    if (wake) not_full_.notify_one();
    return m;
  }
  // `abandon`: the writer was dropped without close; the file must not be completed.
  void close_senders(bool abandon) {
    std::lock_guard lock(mu_);
    senders_gone_ = true;
    abandoned_ = abandon;
    not_empty_.notify_all();
  }
  bool abandoned() {
    std::lock_guard lock(mu_);
    return abandoned_;
  }
  void close_receiver() {
    std::deque<CompressorMessage> dropped;
    {
      std::lock_guard lock(mu_);
      receiver_gone_ = true;
      dropped.swap(queue_);
      not_full_.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<CompressorMessage> queue_;  // guarded by mu_
  bool senders_gone_ = false;            // guarded by mu_
  bool receiver_asleep_ = false;         // waits for a full queue, guarded by mu_
  size_t blocked_senders_ = 0;           // guarded by mu_
  bool abandoned_ = false;               // guarded by mu_
  bool receiver_gone_ = false;           // guarded by mu_
};

IoResult<void> handle(StoreCompressor& compressor, CompressorMessage& message) {
  if (message.stack) return compressor.stack_store(*message.stack);
  return compressor.compress_block(message.block, message.num_docs);
}

}  // namespace

struct StoreWriter::Thread {
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  // Set by the thread when it returns; empty when it ended abnormally.
  std::shared_ptr<std::optional<IoResult<void>>> result = std::make_shared<std::optional<IoResult<void>>>();
  std::jthread handle;
  bool joined = false;

  // A writer dropped (or assigned over) without close: end the thread without completing the file.
  ~Thread() {
    if (!joined && handle.joinable()) {
      channel->close_senders(/*abandon=*/true);
      handle.join();
    }
  }

  IoResult<void> join() {
    joined = true;
    handle.join();
    if (!result->has_value()) return std::unexpected(IoError::other("Compressing thread panicked."));
    return **result;
  }
};

namespace {

void docstore_compressor_thread(std::unique_ptr<StoreCompressor> compressor, std::shared_ptr<Channel> channel,
                                std::shared_ptr<std::optional<IoResult<void>>> result) {
  install_signal_stack();
  // Linux keeps 15 characters of a thread name.
  std::string name(std::string_view(kCompressorThreadName).substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
  try {
    IoResult<void> r;
    while (auto message = channel->recv()) {
      r = handle(*compressor, *message);
      if (!r) break;
    }
    // Release the receiving end first: from now on sends fail.
    channel->close_receiver();
    if (r && !channel->abandoned()) r = std::move(*compressor).close();
    compressor.reset();
    *result = std::move(r);
  } catch (const std::exception& e) {
    channel->close_receiver();
    log(LogLevel::Error, kLogTarget, std::string(kCompressorThreadName) + " ended abnormally: " + e.what());
  }
}

}  // namespace

IoResult<StoreWriter> StoreWriter::create(WritePtr writer, Compressor compressor, size_t block_size,
                                          bool dedicated_thread) {
  StoreWriter w(compressor, block_size);
  auto side = std::make_unique<StoreCompressor>(std::move(writer), compressor);
  if (!dedicated_thread) {
    w.compressor_side_ = std::move(side);
    return w;
  }
  auto thread = std::make_unique<Thread>();
  try {
    thread->handle =
        std::jthread(docstore_compressor_thread, std::move(side), thread->channel, thread->result);
  } catch (const std::system_error& e) {
    return std::unexpected(
        IoError::from_errno(e.code().value(), "cannot start " + std::string(kCompressorThreadName)));
  }
  w.thread_ = std::move(thread);
  return w;
}

StoreWriter::StoreWriter(Compressor compressor, size_t block_size)
    : compressor_(compressor), block_size_(block_size) {}
StoreWriter::StoreWriter(StoreWriter&&) noexcept = default;
StoreWriter& StoreWriter::operator=(StoreWriter&&) noexcept = default;

StoreWriter::~StoreWriter() = default;

IoResult<void> StoreWriter::store(const schema::DefaultDocument& doc, const schema::Schema& schema) {
  if (auto r = schema::store_default_document(current_block_, doc_offsets_, schema, doc); !r) return r;
  return flush_block_if_full();
}

IoResult<void> StoreWriter::store_bytes(std::span<const uint8_t> bytes) {
  doc_offsets_.push_back(static_cast<uint32_t>(current_block_.size()));
  current_block_.insert(current_block_.end(), bytes.begin(), bytes.end());
  return flush_block_if_full();
}

IoResult<void> StoreWriter::flush_block_if_full() {
  // Eight bytes are counted per document although four are written.
  if (current_block_.size() + 8 * doc_offsets_.size() > block_size_) return flush_block();
  return {};
}

IoResult<void> StoreWriter::send_failed() {
  // The thread ended early; its own result says why.
  IoResult<void> r = thread_->join();
  if (r) return std::unexpected(IoError::other("Unidentified error."));
  return r;
}

IoResult<void> StoreWriter::flush_block() {
  // Empty means no documents: a document of zero bytes still makes a block.
  if (doc_offsets_.empty()) return {};
  const uint32_t num_docs = static_cast<uint32_t>(doc_offsets_.size());
  current_block_.reserve(current_block_.size() + 4 * (doc_offsets_.size() + 1));
  auto append_u32 = [&](uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    current_block_.insert(current_block_.end(), b, b + 4);
  };
  for (uint32_t offset : doc_offsets_) append_u32(offset);
  append_u32(num_docs);
  if (compressor_side_) {
    if (auto r = compressor_side_->compress_block(current_block_, num_docs); !r) return r;
  } else {
    if (thread_->joined) return std::unexpected(IoError::other("Thread already joined."));
    // A block far past the block size is one large document: handed over, not copied.
    std::vector<uint8_t> block = current_block_.size() > kKeptBlocks * block_size_
                                     ? std::exchange(current_block_, {})
                                     : std::vector<uint8_t>(current_block_);
    if (!thread_->channel->send({std::move(block), num_docs, nullptr})) return send_failed();
  }
  doc_offsets_.clear();
  current_block_.clear();
  if (current_block_.capacity() > kKeptBlocks * block_size_) current_block_ = {};
  return {};
}

IoResult<void> StoreWriter::stack(StoreReader reader) {
  if (auto r = flush_block(); !r) return r;
  if (compressor_side_) return compressor_side_->stack_store(reader);
  if (thread_->joined) return std::unexpected(IoError::other("Thread already joined."));
  if (!thread_->channel->send({{}, 0, std::make_unique<StoreReader>(std::move(reader))}))
    return send_failed();
  return {};
}

IoResult<void> StoreWriter::close() && {
  if (auto r = flush_block(); !r) return r;
  if (compressor_side_) {
    auto side = std::move(compressor_side_);
    return std::move(*side).close();
  }
  if (thread_->joined) return std::unexpected(IoError::other("Thread already joined."));
  thread_->channel->close_senders(/*abandon=*/false);
  return thread_->join();
}

}  // namespace skarnel::store
