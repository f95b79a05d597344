// Bug: a sanitizer report, crash, stop or hang while opening any bytes as a document store (first
// byte: the cache size), looking documents up, decoding them, iterating them and stacking the store
// into a new one. Error returns are expected.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "skarnel/directory/directory.h"
#include "skarnel/store/store.h"

namespace {

using namespace skarnel;

class NullSink final : public directory::FileSink {
 public:
  IoResult<size_t> write(std::span<const uint8_t> bytes) override { return bytes.size(); }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::store;
  if (size == 0) return 0;
  const size_t cache = data[0] % 3;
  auto reader = StoreReader::open(FileSlice(SlabRef::from_vector({data + 1, data + size})), cache);
  if (!reader) return 0;
  for (DocId d = 0; d < 64; ++d) {
    (void)reader->get_document_bytes(d);
    (void)reader->get_document(d);
  }
  (void)reader->get_document_bytes(UINT32_MAX);
  auto it = reader->iter_raw();
  for (int i = 0; i < 4096 && it.next(); ++i) {
  }
  StoreCompressor stacker(std::make_unique<directory::BufferedFileSink>(std::make_unique<NullSink>()),
                          reader->decompressor());
  if (stacker.stack_store(*reader)) (void)std::move(stacker).close();
  return 0;
}
