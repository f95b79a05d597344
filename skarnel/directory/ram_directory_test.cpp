/*
 * Checks what an in-memory folder keeps after a simulated crash, and that an injected fault hits
 * one chosen operation and then clears. Data goes in through a sink or an atomic write and is read
 * back from the `RamDirectory` itself. In the fault test the decorator wraps a clone that shares
 * state with `ram`, so `ram` shows what a failed call left behind.
 */
#include "skarnel/directory/ram_directory.h"

#include <gtest/gtest.h>

namespace skarnel::directory {
namespace {

std::span<const uint8_t> ram_span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// What survives a crash after each way of writing.
TEST(RamDirectory, CrashKeepsOnlyWhatWasMadeDurable) {
  // The rows cover the four combinations of the two flags; `survives` follows `sync_folder` alone.
  const struct {
    const char* name;
    bool terminate;
    bool sync_folder;
    bool survives;
  } cases[] = {
      {"written only", false, false, false},
      {"terminated, folder not synced", true, false, false},
      {"folder synced, file not terminated", false, true, true},
      {"terminated and folder synced", true, true, true},
  };
  for (const auto& c : cases) {
    RamDirectory ram;
    auto sink = *ram.open_write("f");
    ASSERT_TRUE(sink->write_all(ram_span_of("data")));
    ASSERT_TRUE(sink->flush());
    if (c.terminate) {
      ASSERT_TRUE(sink->terminate());
    }
    if (c.sync_folder) {
      ASSERT_TRUE(ram.sync_directory());
    }
    ram.crash();
    EXPECT_EQ(*ram.exists("f"), c.survives) << c.name;
    if (c.survives) {
      // Without terminate the name survives but the bytes do not.
      EXPECT_EQ(ram.atomic_read("f")->size(), c.terminate ? 4u : 0u) << c.name;
    }
  }
}

TEST(RamDirectory, AtomicWriteIsDurableAndUnsyncedDeletesComeBack) {
  RamDirectory ram;
  ASSERT_TRUE(ram.atomic_write("meta.json", ram_span_of("v1")));
  ASSERT_TRUE(ram.delete_file("meta.json"));
  ram.crash();
  EXPECT_EQ(*ram.atomic_read("meta.json"), std::vector<uint8_t>({'v', '1'}));
}

TEST(FaultyDirectory, FailsTheChosenOperationOnce) {
  RamDirectory ram;
  FaultyDirectory faulty(ram.box_clone());
  faulty.fail_at(Fault::Write, 2);
  auto sink = *faulty.open_write("f");
  std::vector<uint8_t> big(3 * BufferedFileSink::kCapacity, 1);
  ASSERT_TRUE(sink->write_all(std::span(big).first(BufferedFileSink::kCapacity)));
  // Counting starts at `fail_at`: the first span passes, the fault set for write 2 hits inside
  // this one, and being used up it lets the next call succeed.
  EXPECT_FALSE(sink->write_all(std::span(big).subspan(BufferedFileSink::kCapacity)));
  EXPECT_TRUE(sink->write_all(std::span(big).first(BufferedFileSink::kCapacity)));
  faulty.fail_at(Fault::Rename, 1);
  EXPECT_FALSE(faulty.atomic_write("meta.json", ram_span_of("x")));
  // The fault comes before the replacement and no older file existed, so the name must still be
  // absent.
  EXPECT_FALSE(*ram.exists("meta.json"));
  EXPECT_TRUE(faulty.atomic_write("meta.json", ram_span_of("x")));
  faulty.fail_at(Fault::Sync, 2);  // the folder sync after the rename
  EXPECT_FALSE(faulty.atomic_write("meta.json", ram_span_of("y")));
  // The failed call has already replaced the file: an error here does not mean the old bytes
  // remain.
  EXPECT_EQ(*ram.atomic_read("meta.json"), std::vector<uint8_t>({'y'}));
}

}  // namespace
}  // namespace skarnel::directory
