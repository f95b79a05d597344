/*
 * Turns the mount table into a list of drives, watches that list for changes and ejects single
 * drives. The list, the signature and the search by path start from the same filter over a fresh
 * table, so they agree on what a drive is. The space of a network mount is asked for on a detached
 * thread whose pending answer is shared between lists, while local mounts are asked directly. The
 * poll thread compares signatures and builds the full list only when they differ. Ejecting finds
 * the innermost drive of a path and hands it to udisks.
 */
#include "drives/drives.h"

#include <pthread.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "fsops/paths.h"
#include "platform/udisks/udisks.h"
#include "skarnel/common/json.h"

namespace tolvenar::drives {

namespace {

using mounts::Mount;
using mounts::MountKind;

constexpr std::string_view kDriveFolders[] = {"/home", "/media", "/run/media", "/mnt"};

bool within(std::string_view path, std::string_view base) {
  return fsops::path_is_within(path, base, fsops::kNativeRules);
}

// The order of the checks matters. The root counts whatever its kind or source is, and a network
// mount is accepted before the source is looked at, because "//server/projekte" is no path under
// /dev. Loop devices are known by name or by major number 7.
bool is_drive_mount(const Mount& m) {
  if (m.mount_point == "/") return true;
  if (m.kind == MountKind::kNetwork) return true;
  if (m.kind == MountKind::kPseudo || m.kind == MountKind::kRam) return false;
  if (!m.source.starts_with("/dev/") || m.source.starts_with("/dev/loop") || m.major == 7) return false;
  if (within(m.mount_point, "/boot")) return false;
  return std::any_of(std::begin(kDriveFolders), std::end(kDriveFolders),
                     [&](std::string_view f) { return within(m.mount_point, f); });
}

// For these kinds another medium can appear at the same mount point, so the signature needs the
// volume as well.
bool medium_kind(DriveKind k) { return k == DriveKind::kRemovable || k == DriveKind::kOptical; }

}  // namespace

DriveProbes system_probes() {
  // Shared by the copies of the `mounts` function, so the table reader lives as long as the last
  // of them.
  auto current = std::make_shared<mounts::CurrentMounts>();
  DriveProbes p;
  p.mounts = [current] { return current->get(); };
  p.label = [](const std::string& device) {
    return mounts::disk_link_name(mounts::kDiskLinks, "by-label", device);
  };
  p.uuid = [](const std::string& device) {
    return mounts::disk_link_name(mounts::kDiskLinks, "by-uuid", device);
  };
  p.space = mounts::fs_space;
  return p;
}

std::vector<Mount> drive_mounts(const mounts::MountTable& table) {
  std::vector<Mount> out;
  std::set<std::pair<uint32_t, uint32_t>> devices;
  std::set<std::string> points;
  for (const auto& m : table.mounts()) {
    // Must come before the device is noted: a mount that is no drive must not use up its device
    // number. A disk mounted first at /srv and then at /mnt/x is still listed with /mnt/x.
    if (!is_drive_mount(m)) continue;
    if (!devices.insert({m.major, m.minor}).second) continue;  // a bind mount of a device already listed
    if (!points.insert(m.mount_point).second) continue;
    out.push_back(m);
  }
  // Sorted only after duplicates are gone, since the first mount in table order is the one that
  // counts. The fixed order also keeps the signature from changing when only the table's order
  // does.
  std::sort(out.begin(), out.end(),
            [](const Mount& a, const Mount& b) { return a.mount_point < b.mount_point; });
  return out;
}

DriveKind drive_kind(MountKind kind) {
  switch (kind) {
    case MountKind::kRemovable:
      return DriveKind::kRemovable;
    case MountKind::kNetwork:
      return DriveKind::kNetwork;
    case MountKind::kOptical:
      return DriveKind::kOptical;
    // Other kinds get here as well when they are mounted at "/", and count as fixed.
    default:
      return DriveKind::kFixed;
  }
}

std::string volume_of_uuid(std::string_view uuid) {
  std::string out;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7F can be.
  for (char c : uuid)
    if (c != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// Network probes that have not answered yet, by mount point. A probe removes itself when it ends.
struct Drives::InFlight {
  std::mutex mu;
  // Shared futures, so several lists can wait for the same answer and read it.
  std::map<std::string, std::shared_future<std::optional<mounts::Space>>> probes;  // guarded by mu
};

// The probe threads hold `in_flight_` too, so one that still hangs can outlive this object.
Drives::Drives(DriveProbes probes) : probes_(std::move(probes)), in_flight_(std::make_shared<InFlight>()) {}

std::vector<Drive> Drives::list() const {
  auto table = probes_.mounts();
  auto found = drive_mounts(*table);
  // Start (or join) every network probe first, so several slow shares cost one wait, not one each.
  std::vector<std::optional<std::shared_future<std::optional<mounts::Space>>>> pending(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i].kind != MountKind::kNetwork) continue;
    // Held from the lookup until the thread has started, so two lists cannot both start a probe
    // for one mount point. A probe that ends at once waits here before it removes its entry.
    std::lock_guard lock(in_flight_->mu);
    auto it = in_flight_->probes.find(found[i].mount_point);
    if (it != in_flight_->probes.end()) {
      pending[i] = it->second;
      continue;
    }
    auto promise = std::make_shared<std::promise<std::optional<mounts::Space>>>();
    auto future = promise->get_future().share();
    in_flight_->probes.emplace(found[i].mount_point, future);
    pending[i] = future;
    // If the thread cannot start, the entry is taken back under the same lock. The drive is then
    // listed without its space, and the next list tries again.
    try {
      // Detached: a hung server keeps this one thread, and nobody joins it.
      std::thread([in_flight = in_flight_, space = probes_.space, point = found[i].mount_point, promise] {
        // The answer is set before the entry is removed, so a list that comes in between still
        // finds a finished probe. The thread works on copies only and does not touch the `Drives`
        // object.
        promise->set_value(space(point));
        std::lock_guard l(in_flight->mu);
        in_flight->probes.erase(point);
      }).detach();
    } catch (const std::system_error&) {
      in_flight_->probes.erase(found[i].mount_point);
      pending[i].reset();
    }
  }
  // One deadline for the whole list: with the default of 1500 ms, three hung servers cost 1.5
  // seconds together, not 4.5.
  const auto deadline = std::chrono::steady_clock::now() + probes_.network_wait;
  std::vector<Drive> out;
  for (size_t i = 0; i < found.size(); ++i) {
    const Mount& m = found[i];
    Drive d;
    // The list is JSON: a name that is not UTF-8 is shown with U+FFFD.
    d.path = fsops::lossy_utf8(m.mount_point);
    d.kind = drive_kind(m.kind);
    d.system = m.mount_point == "/";
    std::optional<mounts::Space> space;
    if (d.kind == DriveKind::kNetwork) {
      d.volume = "net:" + d.path;
      if (pending[i] && pending[i]->wait_until(deadline) == std::future_status::ready) {
        space = pending[i]->get();
        // Set only with an answer, so a missing file system type marks a share that did not
        // respond.
        if (space) d.fs = m.fs_type;
      }
    } else {
      d.label = fsops::lossy_utf8(probes_.label(m.source).value_or(""));
      d.volume = fsops::lossy_utf8(volume_of_uuid(probes_.uuid(m.source).value_or("")));
      d.fs = m.fs_type;
      // Asks with the raw mount point; the replaced text in `d.path` is for display and may name
      // no existing folder.
      space = probes_.space(m.mount_point);
    }
    if (space) {
      d.total = space->total;
      d.free = space->free;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::string Drives::signature() const {
  auto table = probes_.mounts();
  std::string out;
  for (const auto& m : drive_mounts(*table)) {
    DriveKind kind = drive_kind(m.kind);
    out += m.mount_point;
    // The kind becomes one digit. A removable drive at /media/u/STICK with UUID ABCD-1234 gives
    // "/media/u/STICK1ABCD1234;".
    out += static_cast<char>('0' + static_cast<int>(kind));
    if (medium_kind(kind))
      if (auto uuid = probes_.uuid(m.source)) out += volume_of_uuid(*uuid);
    out += ';';
  }
  return out;
}

std::optional<Mount> Drives::drive_at(std::string_view path) const {
  auto table = probes_.mounts();
  std::optional<Mount> best;
  // Of two mounts that hold the path, the longer one is the inner one. "/media/u/STICK/a" lies in
  // "/" and in "/media/u/STICK"; the second wins. An absolute path in no other drive belongs to
  // the root's.
  for (auto& m : drive_mounts(*table))
    if (within(path, m.mount_point) && (!best || m.mount_point.size() > best->mount_point.size()))
      best = std::move(m);
  return best;
}

// ---- eject ----

Res<void> eject_drive(std::string_view path, const Drives& drives, const EjectServices& services) {
  auto mount = path.empty() ? std::nullopt : drives.drive_at(path);
  if (!mount) return fail(tr("Kein Laufwerk.", "Not a drive."));
  auto client = platform::udisks::Client::connect(services.bus_address);
  if (!client) return fail(client.error());
  auto device = (*client)->find(mount->mount_point, makedev(mount->major, mount->minor));
  // Two different outcomes: the request itself failed, or it succeeded and udisks has no such
  // device.
  if (!device) return fail(device.error().message);
  if (!*device)
    return fail(tr("Dieses Laufwerk lässt sich nicht auswerfen.", "This drive cannot be ejected."));
  for (int attempt = 1;; ++attempt) {
    auto error = (*client)->unmount(**device);
    if (!error) break;
    if (error->name != platform::udisks::kDeviceBusy) return fail(error->message);
    // Checked before the pause, so ten attempts have nine pauses between them, 2.7 seconds in all.
    // An error other than "busy" ends the loop at once.
    if (attempt == kUnmountAttempts) return fail("busy");
    services.sleep(kUnmountPause);
  }
  // Without a drive object there is nothing to eject or power off, and the unmount alone is the
  // success.
  if ((*device)->drive.empty()) return {};
  std::optional<platform::udisks::Error> error;
  if (mount->kind == MountKind::kOptical)
    error = (*client)->eject(**device);
  else if ((*device)->can_power_off)
    error = (*client)->power_off(**device);
  if (error) return fail(error->message);
  return {};
}

Res<void> drives_eject(std::string_view path, const Drives& drives, const EjectServices& services) {
  auto r = eject_drive(path, drives, services);
  if (services.log)
    services.log("info", r ? "[laufwerke] auswerfen: ok" : "[laufwerke] auswerfen: nicht möglich");
  return r;
}

// ---- the poll thread ----

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds d) {
  // Nobody else knows this mutex and condition, so only the stop token or the end of `d` ends the
  // wait. The predicate stays false, which sends early wake-ups back to waiting.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  (void)cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

DrivesWatch::DrivesWatch(std::shared_ptr<const Drives> drives, std::shared_ptr<Emitter> emitter,
                         Sleeper sleep)
    : thread_([drives = std::move(drives), emitter = std::move(emitter),
               sleep = std::move(sleep)](std::stop_token stop) {
        (void)::pthread_setname_np(::pthread_self(), "laufwerke");
        // The state at the start is the baseline and is not announced.
        std::string last = drives->signature();
        while (sleep(stop, kPollInterval)) {
          std::string now = drives->signature();
          if (now == last) continue;
          // Stored before sending, so a delivery that fails is not repeated; the next event comes
          // with the next change.
          last = std::move(now);
          std::string payload;
          skarnel::json::Writer w(payload);
          w.begin_array();
          for (const auto& d : drives->list()) write_json(w, d);
          w.end_array();
          if (w.ok()) (void)emitter->emit("drives-changed", std::move(payload));
        }
      }) {}

DrivesWatch::~DrivesWatch() {
  // Ends the sleep early. A round already under way is finished first, so the join can take as
  // long as one list.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<DrivesWatch> spawn_drives_watch(std::shared_ptr<const Drives> drives,
                                                std::shared_ptr<Emitter> emitter, Sleeper sleep) {
  try {
    return std::make_unique<DrivesWatch>(std::move(drives), std::move(emitter), std::move(sleep));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace tolvenar::drives
