#include "drives/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "base/lang.h"
#include "platform/testbus/testbus.h"
#include "skarnel/common/json.h"

namespace tolvenar::drives {
namespace {

namespace fs = std::filesystem;
using mounts::MountTable;
using mounts::Space;

// ext4 root, vfat stick, iso9660 on sr0, nfs4, cifs, tmpfs, proc, overlay, squashfs loop,
// a bind repeat of the root's device, and the EFI partition under /boot.
constexpr std::string_view kInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda2 rw\n"
    "29 28 254:1 / /boot/efi rw - vfat /dev/vda1 rw\n"
    "40 28 8:17 / /media/u/STICK rw,nosuid - vfat /dev/sdb1 rw\n"
    "41 28 0:50 / /mnt/share rw - cifs //server/projekte rw\n"
    "42 28 0:51 / /mnt/nfs ro - nfs4 server:/export ro\n"
    "43 28 11:0 / /media/u/CDROM ro - iso9660 /dev/sr0 ro\n"
    "44 28 0:52 / /var/lib/docker/x rw - overlay overlay rw\n"
    "45 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "46 28 254:0 /srv /mnt/bind rw - ext4 /dev/vda2 rw\n"
    "47 28 0:51 / /home/u/nfs-again ro - nfs4 server:/export ro\n";

// Replaces the question whether a device is removable: in the fixture only the stick, 8:17, has
// major number 8.
bool stick_removable(uint32_t major, uint32_t) { return major == 8; }

// Fake probes whose answers a test may change; shared with probe threads that outlive a list.
struct FakeVolumes {
  std::mutex mu;
  std::map<std::string, std::string> labels = {{"/dev/vda2", "system"}, {"/dev/sdb1", "STICK"}};
  std::map<std::string, std::string> uuids = {{"/dev/vda2", "0b6c2f1e-77aa-4c8e-9d21-5f0e7c3a9b10"},
                                              {"/dev/sdb1", "ABCD-1234"},
                                              {"/dev/sr0", "2024-05-01-10-00-00-00"}};
  std::set<std::string> hung;  // mount points whose probe blocks until released
  bool released = false;
  std::condition_variable cv;
  std::map<std::string, int> probes;  // space calls per mount point
};

// Builds probes over one parsed table. The functions share ownership of the fake volumes, so a
// probe thread that is still blocked when the test's `Drives` is gone has valid data.
DriveProbes fake_probes(std::shared_ptr<FakeVolumes> v, std::string_view info = kInfo) {
  auto table = std::make_shared<const MountTable>(MountTable::parse(info, stick_removable));
  DriveProbes p;
  p.mounts = [table] { return table; };
  // Takes a pointer to a member, so the same code serves labels and UUIDs. The map is read at each
  // call, which lets a test change an answer later.
  auto lookup = [v](std::map<std::string, std::string> FakeVolumes::*m) {
    return [v, m](const std::string& device) -> std::optional<std::string> {
      std::lock_guard lock(v->mu);
      auto it = ((*v).*m).find(device);
      if (it == ((*v).*m).end()) return std::nullopt;
      return it->second;
    };
  };
  p.label = lookup(&FakeVolumes::labels);
  p.uuid = lookup(&FakeVolumes::uuids);
  p.space = [v](const std::string& point) -> std::optional<Space> {
    std::unique_lock lock(v->mu);
    // Counted before the possible wait, so a hung probe is in the count as well. The wait gives up
    // the mutex, so other mount points are answered meanwhile.
    ++v->probes[point];
    if (v->hung.count(point)) v->cv.wait(lock, [&] { return v->released; });
    if (point == "/media/u/CDROM") return std::nullopt;
    // Sizes come from the length of the mount point, so a mixed-up answer shows: "/media/u/STICK"
    // has 14 characters and gets 1014 in total and 24 free.
    return Space{1000 + point.size(), 10 + point.size()};
  };
  return p;
}

std::string to_json(const std::vector<Drive>& drives) {
  std::string out;
  skarnel::json::Writer w(out);
  w.begin_array();
  for (const auto& d : drives) write_json(w, d);
  w.end_array();
  return out;
}

// Pins order, keys and values. The CD-ROM's space probe gives no answer, so its record has neither
// "total" nor "free" but keeps "fs"; drives without a label show an empty one.
TEST(DrivesList, FixturePinsTheRecords) {
  Drives drives(fake_probes(std::make_shared<FakeVolumes>()));
  EXPECT_EQ(to_json(drives.list()),
            "["
            R"({"path":"/","label":"system","kind":"fixed","system":true,)"
            R"("volume":"0B6C2F1E77AA4C8E9D215F0E7C3A9B10","fs":"ext4","total":1001,"free":11},)"
            R"({"path":"/media/u/CDROM","label":"","kind":"optical","system":false,)"
            R"("volume":"2024050110000000","fs":"iso9660"},)"
            R"({"path":"/media/u/STICK","label":"STICK","kind":"removable","system":false,)"
            R"("volume":"ABCD1234","fs":"vfat","total":1014,"free":24},)"
            R"({"path":"/mnt/nfs","label":"","kind":"network","system":false,)"
            R"("volume":"net:/mnt/nfs","fs":"nfs4","total":1008,"free":18},)"
            R"({"path":"/mnt/share","label":"","kind":"network","system":false,)"
            R"("volume":"net:/mnt/share","fs":"cifs","total":1010,"free":20})"
            "]");
}

TEST(DrivesList, ANameThatIsNotUtf8IsShownReplaced) {
  Drives drives(
      fake_probes(std::make_shared<FakeVolumes>(), "40 28 8:17 / /media/caf\xe9 rw - vfat /dev/sdb1 rw\n"));
  auto list = drives.list();
  ASSERT_EQ(list.size(), 1u);
  // The single byte 0xE9 is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(list[0].path, "/media/caf\xef\xbf\xbd");
  EXPECT_NE(to_json(list).find("\"path\":\"/media/caf\xef\xbf\xbd\""), std::string::npos);
}

TEST(DrivesList, WhichMountsAreDrives) {
  // The nfs share is mounted twice: the earlier mount (in mount order) is the drive.
  auto t = MountTable::parse(kInfo, stick_removable);
  std::vector<std::string> points;
  // /mnt/bind drops out because it repeats device 254:0 of the root. /home/u/nfs-again would sort
  // before /mnt/nfs but comes later in the table, which shows that duplicates are dropped before
  // sorting.
  for (const auto& m : drive_mounts(t)) points.push_back(m.mount_point);
  EXPECT_EQ(points,
            (std::vector<std::string>{"/", "/media/u/CDROM", "/media/u/STICK", "/mnt/nfs", "/mnt/share"}));
}

TEST(DrivesList, AHungNetworkProbeCostsOneWaitAndOneThread) {
  auto v = std::make_shared<FakeVolumes>();
  // Blocks this one share's probe until the test releases it; the other network mount answers at
  // once.
  v->hung = {"/mnt/share"};
  Drives drives(fake_probes(v));
  auto started = std::chrono::steady_clock::now();
  auto first = drives.list();
  auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound is a little under the 1500 ms a list waits, and the upper one is generous for
  // a loaded machine.
  EXPECT_GE(waited, std::chrono::milliseconds(1400));
  EXPECT_LT(waited, std::chrono::seconds(10));
  auto share =
      std::find_if(first.begin(), first.end(), [](const Drive& d) { return d.path == "/mnt/share"; });
  ASSERT_NE(share, first.end());
  EXPECT_EQ(share->volume, "net:/mnt/share");
  // The share stays in the list, but what depends on its answer is missing.
  EXPECT_FALSE(share->fs);
  EXPECT_FALSE(share->total);
  EXPECT_FALSE(share->free);
  (void)drives.list();
  {
    std::lock_guard lock(v->mu);
    EXPECT_EQ(v->probes["/mnt/share"], 1);  // the second list waited on the same probe
    // This probe had ended and removed itself, so the second list started a new one.
    EXPECT_EQ(v->probes["/mnt/nfs"], 2);
    // Changed under the mutex the probe waits with, so the wake-up below cannot be missed.
    v->released = true;
  }
  v->cv.notify_all();
  // Once the probe answered, the next list starts a fresh one and gets its answer.
  for (int i = 0; i < 100; ++i) {
    auto again = drives.list();
    auto s = std::find_if(again.begin(), again.end(), [](const Drive& d) { return d.path == "/mnt/share"; });
    // The file system type appears only with an answer, so its presence tells that the share has
    // responded.
    if (s->fs) {
      EXPECT_EQ(*s->fs, "cifs");
      EXPECT_EQ(s->total, 1010u);
      return;
    }
  }
  ADD_FAILURE() << "the share never answered";
}

TEST(DriveSignature, ChangesWithMediaNotWithSpace) {
  auto v = std::make_shared<FakeVolumes>();
  Drives drives(fake_probes(v));
  const std::string before = drives.signature();
  // After the mount point comes the kind as a digit: 0 fixed, 1 removable, 2 network, 3 optical.
  // Only the CD-ROM and the stick carry a volume after it.
  EXPECT_EQ(before,
            "/0;/media/u/CDROM3"
            "2024050110000000;/media/u/STICK1ABCD1234;/mnt/nfs2;/mnt/share2;");
  {
    std::lock_guard lock(v->mu);
    v->uuids["/dev/vda2"] = "other";  // fixed drives carry no volume in the signature
  }
  EXPECT_EQ(drives.signature(), before);
  {
    std::lock_guard lock(v->mu);
    v->uuids["/dev/sdb1"] = "1111-2222";
  }
  EXPECT_NE(drives.signature(), before);
  // Read without the lock, since computing a signature starts no probe thread.
  EXPECT_TRUE(v->probes.empty());  // no statvfs, not even of a network mount
}

class Recorder : public Emitter {
 public:
  // Runs on the poll thread, so events are kept under the mutex the tests also take when they read
  // them.
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, std::move(payload));
    cv.notify_all();
    return false;  // a failed delivery must not stop the poll
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
};

// A sleeper that lets the poll go one round per `tick`.
struct Ticker {
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 0, entered = 0;
  // Stands in for the pause between two polls. It waits for a tick and looks for a stop every 5
  // ms, because its condition variable is not tied to the stop token.
  bool sleep(std::stop_token stop) {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    while (allowed == 0) {
      if (stop.stop_requested()) return false;
      cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    --allowed;
    return true;
  }
  // Returns only when the poll is back in its sleep. By then the round let through has compared
  // the signature and sent its event, so a test can look at the result without guessing a time.
  void tick_and_wait() {
    std::unique_lock lock(mu);
    int seen = entered;
    ++allowed;
    cv.notify_all();
    cv.wait(lock, [&] { return entered > seen; });
  }
  // The first sleep comes after the poll has taken its baseline signature. A test must wait for it
  // before changing anything, or the change would become part of the baseline.
  void wait_entered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered > 0; });
  }
};

TEST(DrivesWatch, ANewStickVolumeIsAnnouncedWithinOnePoll) {
  auto v = std::make_shared<FakeVolumes>();
  auto drives = std::make_shared<Drives>(fake_probes(v));
  auto recorder = std::make_shared<Recorder>();
  auto ticker = std::make_shared<Ticker>();
  // Written by the poll thread through a reference, so it is declared before the watch and
  // outlives it. The ticker's mutex puts the writes before the read at the end.
  std::chrono::milliseconds asked{0};
  auto watch = spawn_drives_watch(drives, recorder,
                                  [ticker, &asked](std::stop_token stop, std::chrono::milliseconds d) {
                                    asked = d;
                                    return ticker->sleep(stop);
                                  });
  ASSERT_TRUE(watch);
  ticker->wait_entered();
  ticker->tick_and_wait();  // nothing changed
  {
    std::lock_guard lock(recorder->mu);
    EXPECT_TRUE(recorder->events.empty());
  }
  {
    std::lock_guard lock(v->mu);
    v->uuids["/dev/sdb1"] = "1111-2222";
  }
  ticker->tick_and_wait();
  {
    std::lock_guard lock(recorder->mu);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].first, "drives-changed");
    EXPECT_NE(recorder->events[0].second.find(R"("volume":"11112222")"), std::string::npos);
    // The payload is the whole list starting with the root, not just the drive that changed.
    EXPECT_TRUE(recorder->events[0].second.starts_with(R"([{"path":"/",)"));
  }
  ticker->tick_and_wait();  // the same again: no second event
  {
    std::lock_guard lock(recorder->mu);
    EXPECT_EQ(recorder->events.size(), 1u);
  }
  EXPECT_EQ(asked, kPollInterval);
  watch.reset();  // stops the sleeping thread and joins it
}

// ---- eject against a udisks2 stand-in on a private bus ----

class Eject : public ::testing::Test {
 protected:
  void start(const std::string& params) {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/tv-drives-XXXXXX";
    dir_ = mkdtemp(tmpl);
    bus_ = std::make_unique<platform::testbus::PrivateBus>();
    service_ = std::make_unique<platform::testbus::MockService>(
        *bus_,
        std::vector<std::string>{"--template", fs::absolute("testdata/udisks2.py").string(), "-p", params},
        "org.freedesktop.UDisks2", (dir_ / "calls.log").string());
    services_.bus_address = bus_->address();
    // Notes the pauses instead of sleeping, so the retries take no real time and can be counted.
    services_.sleep = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
    services_.log = [this](std::string_view level, std::string_view line) {
      log_.push_back(std::string(level) + " " + std::string(line));
    };
  }
  void TearDown() override {
    // The service goes before the bus it is connected to, and the folder with its log goes last.
    service_.reset();
    bus_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // The method names called, in order (log lines "<time> <method> <args>").
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(service_->log());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string time, method, rest;
      f >> time >> method >> rest;
      if (rest != "raised:" && !method.empty()) out.push_back(method);
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<platform::testbus::PrivateBus> bus_;
  std::unique_ptr<platform::testbus::MockService> service_;
  EjectServices services_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<std::string> log_;
  Drives drives_{fake_probes(std::make_shared<FakeVolumes>())};
};

TEST_F(Eject, StickIsUnmountedThenPoweredOff) {
  start(R"({"busy": 2})");
  set_locale("en");
  // The path is a file on the stick, so the drive is found by the mount that holds it. Two
  // refusals mean three unmounts with two pauses between them.
  ASSERT_TRUE(drives_eject("/media/u/STICK/Fotos/a.jpg", drives_, services_));
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"GetManagedObjects", "Unmount", "Unmount", "Unmount", "PowerOff"}));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{kUnmountPause, kUnmountPause}));
  EXPECT_EQ(log_, (std::vector<std::string>{"info [laufwerke] auswerfen: ok"}));
}

TEST_F(Eject, OpticalMediumIsEjectedAndItsRefusalPassedOn) {
  start(R"({"fail_eject": true})");
  auto r = drives_eject("/media/u/CDROM", drives_, services_);
  // The service's own text reaches the caller unchanged. The unmount before it has already
  // happened and is not taken back.
  EXPECT_EQ(r.error(), "Error ejecting /dev/sr0: tray locked");
  EXPECT_EQ(calls(), (std::vector<std::string>{"GetManagedObjects", "Unmount", "Eject"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"info [laufwerke] auswerfen: nicht möglich"}));
}

TEST_F(Eject, BusyTenTimesGivesBusy) {
  // 50 refusals are more than the ten attempts allowed, so the unmount never succeeds and the step
  // after it is not reached.
  start(R"({"busy": 50, "power_off": false})");
  auto r = drives_eject("/media/u/STICK", drives_, services_);
  EXPECT_EQ(r.error(), "busy");
  auto c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), "Unmount"), kUnmountAttempts);
  EXPECT_EQ(pauses_.size(), size_t(kUnmountAttempts - 1));
  EXPECT_EQ(log_, (std::vector<std::string>{"info [laufwerke] auswerfen: nicht möglich"}));
}

TEST_F(Eject, NotADrive) {
  start("{}");
  for (auto lang : {"en", "de"}) {
    set_locale(lang);
    // None of these is an absolute path, so not even the root holds them.
    for (std::string_view path : {"", "e:", "1", "media/u/STICK", "./x"})
      EXPECT_EQ(drives_eject(path, drives_, services_).error(),
                std::string(lang) == "en" ? "Not a drive." : "Kein Laufwerk.")
          << path;
  }
  // The refusal comes before udisks is asked anything.
  EXPECT_TRUE(calls().empty());
  // A drive udisks does not know (a network share) cannot be ejected; nothing is called on it.
  set_locale("en");
  // The share is a drive for the list and so passes the first check; udisks is then asked for its
  // devices once and has none that matches.
  EXPECT_EQ(drives_eject("/mnt/share", drives_, services_).error(), "This drive cannot be ejected.");
  EXPECT_EQ(calls(), (std::vector<std::string>{"GetManagedObjects"}));
}

// ---- the live machine ----

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // A command that cannot be started counts as one without output.
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

TEST(DrivesLive, MatchesFindmntAndDf) {
  // findmnt --real under the same rules: the root, block devices under the drive folders, network types.
  std::set<std::string> expected;
  std::set<std::string> seen_sources;
  // Works out the expected drives independently, from findmnt's own reading of the mounts. The
  // columns are split at white space in the order asked for.
  std::istringstream rows(run("findmnt --real -n -l -o TARGET,SOURCE,FSTYPE,MAJ:MIN"));
  std::string line;
  std::set<std::string> devices;
  while (std::getline(rows, line)) {
    std::istringstream f(line);
    std::string target, source, type, majmin;
    f >> target >> source >> type >> majmin;
    bool under = false;
    for (std::string_view folder : {"/home", "/media", "/run/media", "/mnt"})
      under |= target == folder || target.starts_with(std::string(folder) + "/");
    bool block = source.starts_with("/dev/") && !source.starts_with("/dev/loop") &&
                 !(target == "/boot" || target.starts_with("/boot/"));
    // The device number is noted only when the conditions before it hold, so a mount that is no
    // drive does not hide a later one of the same device.
    if ((target == "/" || mounts::is_network_fs_type(type) || (block && under)) &&
        devices.insert(majmin).second)
      expected.insert(target);
  }
  Drives drives(system_probes());
  auto list = drives.list();
  std::set<std::string> listed;
  for (const auto& d : list) listed.insert(d.path);
  EXPECT_EQ(listed, expected);
  for (const auto& d : list) {
    // Network drives are left out, and so are drives whose space is unknown.
    if (d.kind == DriveKind::kNetwork || !d.total) continue;
    // Sizes in bytes, so they compare directly with the list's numbers; tail drops the header
    // line.
    std::istringstream df(run("df -B1 --output=size,avail '" + d.path + "' | tail -1"));
    uint64_t size = 0, avail = 0;
    df >> size >> avail;
    EXPECT_EQ(*d.total, size) << d.path;
    // Other programs write meanwhile; the free space may move a little.
    EXPECT_NEAR(static_cast<double>(*d.free), static_cast<double>(avail), 256.0 * 1024 * 1024) << d.path;
  }
  EXPECT_TRUE(
      std::any_of(list.begin(), list.end(), [](const Drive& d) { return d.path == "/" && d.system; }));
}

}  // namespace
}  // namespace tolvenar::drives

namespace tolvenar::drives {
namespace {

TEST(DrivesWatch, TheRealSleeperEndsWhenStopped) {
  std::stop_source stop;
  auto started = std::chrono::steady_clock::now();
  std::jthread t([&] { stop.request_stop(); });
  // Joined first, so the stop has been requested before the sleep begins. The 30-second sleep must
  // then end at once, well inside the 10 seconds allowed below.
  t.join();
  EXPECT_FALSE(sleep_unless_stopped(stop.get_token(), std::chrono::seconds(30)));
  // An empty token can never be stopped, so the sleep runs its full time and reports true.
  EXPECT_TRUE(sleep_unless_stopped(std::stop_token{}, std::chrono::milliseconds(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tolvenar::drives
