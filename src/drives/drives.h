// The machine's drives: the list the front end shows (`drives_list`), the signature the poll
// compares (`drive_signature`), ejecting a drive through udisks (`drives_eject`) and the poll
// thread "laufwerke" that sends "drives-changed" (`spawn_drives_watch`). A drive is a mount: the
// root, block devices under /home, /media, /run/media and /mnt, and network mounts. Uses the
// platform's mount table, volume facts and udisks client, the `Drive` record of the storage
// records, the base layer's emitter and message pairs. Thread-safe: `Drives` may be used from any
// thread; each network mount has at most one probe in flight, shared by every list that asks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/emitter.h"
#include "base/text.h"
#include "fsops/batch_records.h"
#include "platform/mounts/mounts.h"
#include "platform/mounts/volumes.h"

namespace tolvenar::drives {

namespace mounts = platform::mounts;
using fsops::Drive;
using fsops::DriveKind;

// Longest wait of a list for one network mount.
inline constexpr std::chrono::milliseconds kNetworkWait{1500};

// What the drive list reads; every part can be replaced in tests.
struct DriveProbes {
  std::function<std::shared_ptr<const mounts::MountTable>()> mounts;
  // Label and UUID of a block device ("/dev/sdb1"); none when udev names none.
  std::function<std::optional<std::string>(const std::string&device)> label, uuid;
  // Capacity of a mounted file system; may block (a network mount whose server is gone).
  std::function<std::optional<mounts::Space>(const std::string& mount_point)> space;
  std::chrono::milliseconds network_wait = kNetworkWait;
};

// The process's mount table (read again on change), /dev/disk and statvfs.
DriveProbes system_probes();

// The mounts that stand for drives, sorted by mount point: the root, block devices (no loop
// devices) under /home, /media, /run/media and /mnt (not below /boot), and network mounts; the
// first mount of a device counts, later (bind) mounts of it do not.
std::vector<mounts::Mount> drive_mounts(const mounts::MountTable& table);

DriveKind drive_kind(mounts::MountKind kind);

// "ABCD-1234" → "ABCD1234"; upper case, hyphens removed.
std::string volume_of_uuid(std::string_view uuid);

class Drives {
 public:
  explicit Drives(DriveProbes probes);

  // One `Drive` per drive mount. A network mount is probed on a thread of its own and waited for
  // at most `network_wait`; without an answer it is listed without "fs", "total" and "free", and a
  // later list waits on the same probe instead of starting another.
  std::vector<Drive> list() const;

  // Changes when a drive comes or goes, changes kind, or a removable or optical drive gets
  // another medium: per drive mount its mount point, kind and (removable and optical) volume,
  // each followed by ";". Never probes a network mount.
  std::string signature() const;

  // The drive mount that is `path` or holds it (the innermost one).
  std::optional<mounts::Mount> drive_at(std::string_view path) const;

 private:
  struct InFlight;
  DriveProbes probes_;
  std::shared_ptr<InFlight> in_flight_;
};

// ---- eject ----

struct EjectServices {
  // The bus of udisks2: the system bus when none.
  std::optional<std::string> bus_address;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  std::function<void(std::string_view level, std::string_view message)> log;
};

// Unmount attempts before "busy", and the pause between two.
inline constexpr int kUnmountAttempts = 10;
inline constexpr std::chrono::milliseconds kUnmountPause{300};

// Unmounts the drive that `path` is or lies in (retrying while busy), then ejects an optical
// medium or powers the drive off when it can be. "Kein Laufwerk." / "Not a drive." for a path in
// no drive.
Res<void> eject_drive(std::string_view path, const Drives& drives, const EjectServices& services);

// eject_drive, then the log line "[laufwerke] auswerfen: ok" or "… nicht möglich".
Res<void> drives_eject(std::string_view path, const Drives& drives, const EjectServices& services);

// ---- the poll thread ----

// Waits `d` or until stop is requested; false when stopped.
using Sleeper = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds d);

inline constexpr std::chrono::milliseconds kPollInterval{2000};

// The thread "laufwerke": every 2 seconds compares the signature with the last and on a change
// emits "drives-changed" with the list. Stops and is joined when destroyed.
class DrivesWatch {
 public:
  DrivesWatch(std::shared_ptr<const Drives> drives, std::shared_ptr<Emitter> emitter, Sleeper sleep);
  ~DrivesWatch();
  DrivesWatch(const DrivesWatch&) = delete;
  DrivesWatch& operator=(const DrivesWatch&) = delete;

 private:
  std::jthread thread_;
};

// None when the thread cannot be started; the program then runs without drive polling.
std::unique_ptr<DrivesWatch> spawn_drives_watch(std::shared_ptr<const Drives> drives,
                                                std::shared_ptr<Emitter> emitter,
                                                Sleeper sleep = sleep_unless_stopped);

}  // namespace tolvenar::drives
