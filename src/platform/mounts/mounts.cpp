/*
 * Turns mountinfo text into a table of mounts, sorts each mount into a kind of drive, and finds
 * the mount that holds a path. MountTable::parse splits the lines, decodes the escaped fields and
 * asks classify_mount for the kind, which may probe sysfs for removable media. CurrentMounts keeps
 * the latest table behind a mutex and parses again when poll reports a change or when it has no
 * descriptor to poll. Tables are replaced, not altered, so a caller can go on using the one it got
 * while another thread loads a newer one.
 */
#include "platform/mounts/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

namespace tolvenar::platform::mounts {

namespace {

// Indexed by the numeric value of MountKind: the order here must follow the enum.
constexpr std::array<std::string_view, 6> kKindNames = {"fixed",   "removable", "network",
                                                        "optical", "ram",       "pseudo"};

// Types whose data lives on another machine. FUSE types carry the program's name after "fuse.".
constexpr std::array<std::string_view, 28> kNetworkTypes = {"nfs",
                                                            "nfs4",
                                                            "cifs",
                                                            "smb3",
                                                            "smbfs",
                                                            "ncpfs",
                                                            "afs",
                                                            "ceph",
                                                            "glusterfs",
                                                            "lustre",
                                                            "gpfs",
                                                            "9p",
                                                            "davfs",
                                                            "orangefs",
                                                            "beegfs",
                                                            "fuse.sshfs",
                                                            "fuse.rclone",
                                                            "fuse.s3fs",
                                                            "fuse.davfs2",
                                                            "fuse.glusterfs",
                                                            "fuse.gvfsd-fuse",
                                                            "fuse.curlftpfs",
                                                            "fuse.smbnetfs",
                                                            "fuse.cephfs",
                                                            "fuse.gcsfuse",
                                                            "fuse.goofys",
                                                            "fuse.juicefs",
                                                            "fuse.onedriver"};

constexpr std::array<std::string_view, 2> kRamTypes = {"tmpfs", "ramfs"};
constexpr std::array<std::string_view, 2> kOpticalTypes = {"iso9660", "udf"};
constexpr std::array<std::string_view, 23> kPseudoTypes = {
    "proc",    "sysfs",    "devtmpfs",   "devpts", "cgroup",    "cgroup2",  "securityfs", "debugfs",
    "tracefs", "pstore",   "bpf",        "mqueue", "hugetlbfs", "configfs", "fusectl",    "binfmt_misc",
    "autofs",  "efivarfs", "rpc_pipefs", "nsfs",   "selinuxfs", "nfsd",     "fuse.portal"};

// Exact, case-sensitive match: "fuse.sshfs" is found, while a bare "fuse" matches no table and
// falls through to the later rules.
template <size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view v) {
  return std::find(table.begin(), table.end(), v) != table.end();
}

// A sysfs flag file reads "1" when set; false when it cannot be read.
bool read_flag_file(const std::string& path, bool& exists) {
  std::ifstream in(path);
  // Tells a missing file from one that reads "0"; the caller looks at the parent folder just for
  // the missing one.
  exists = static_cast<bool>(in);
  char c = 0;
  return in.get(c) && c == '1';
}

// Runs of blanks give no empty fields. The results are views into `line`, so they are valid only
// as long as its text.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool parse_u32(std::string_view s, uint32_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be digits: "8x", an empty field and values above 4294967295 are refused.
  return ec == std::errc() && p == s.data() + s.size();
}

// `path` begins with the components of `mount_point` (both absolute, no trailing "/" but the root).
bool under(std::string_view path, std::string_view mount_point) {
  // The root needs its own case: for "/home" the character after the leading "/" is "h", so the
  // test below would fail.
  if (mount_point == "/") return true;
  if (!path.starts_with(mount_point)) return false;
  // The next character must end a component: "/mnt" holds "/mnt/a" but not "/mnt2".
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

std::string_view mount_kind_name(MountKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

bool sysfs_removable(uint32_t major, uint32_t minor) { return sysfs_removable_at("/sys", major, minor); }

bool sysfs_removable_at(std::string_view sys, uint32_t major, uint32_t minor) {
  const std::string dev =
      std::string(sys) + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  bool exists = false;
  // The device entry is a symbolic link into the device tree. The kernel follows it before
  // applying "..", so the second try reaches the disk's folder, not /dev/block.
  bool own = read_flag_file(dev + "/removable", exists);
  // A partition has no "removable" of its own; its disk is the folder above.
  if (!exists) own = read_flag_file(dev + "/../removable", exists);
  if (own) return true;
  // The resolved path shows the chain of parent devices, where a USB bus appears as a component
  // such as "usb1". realpath allocates the result, hence the free; when it fails the answer is
  // false.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(dev.c_str(), nullptr), &::free);
  return real && std::string_view(real.get()).find("/usb") != std::string_view::npos;
}

bool is_network_fs_type(std::string_view fs_type) { return one_of(kNetworkTypes, fs_type); }

MountKind classify_mount(std::string_view fs_type, std::string_view source, uint32_t major, uint32_t minor,
                         const RemovableProbe& removable) {
  // The order decides: types that settle the kind by themselves come before the device tests, so a
  // network mount is not probed in sysfs. What matches nothing counts as fixed.
  if (is_network_fs_type(fs_type)) return MountKind::kNetwork;
  if (one_of(kRamTypes, fs_type)) return MountKind::kRam;
  if (one_of(kPseudoTypes, fs_type)) return MountKind::kPseudo;
  // A disc drive is optical whatever file system the disc carries.
  if (one_of(kOpticalTypes, fs_type) || source.starts_with("/dev/sr")) return MountKind::kOptical;
  // Major 0 stands for devices without a block device behind them, so there is nothing to probe.
  // An empty probe is skipped because calling it would throw. For "/dev/sdb1" with 8:17 the probe
  // is asked about (8, 17).
  if (major != 0 && source.starts_with("/dev/") && removable && removable(major, minor))
    return MountKind::kRemovable;
  return MountKind::kFixed;
}

std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three digits after the backslash, and a first digit up to 3 so that the value fits a
    // byte (octal 377 is 255). "\040" gives 0*64 + 4*8 + 0 = 32, a blank; "\400" or a cut-off
    // "\04" stays as it is.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3]) && field[i + 1] <= '3') {
      out.push_back(
          static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      // Skips the digits, with the loop stepping past the backslash. Decoded text is not scanned
      // again, so "\134040" gives the four characters "\040".
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

MountTable MountTable::parse(std::string_view text, const RemovableProbe& removable) {
  std::vector<Mount> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // For a last line without a line feed this lands past the end and stops the loop.
    pos = end + 1;
    // id parent major:minor root mount-point options [optional fields…] - type source super-options
    auto f = split_blanks(line);
    // Six fixed fields, the dash and three after it make ten; optional fields add to that.
    if (f.size() < 10) continue;
    // The number of optional fields varies, so the dash is searched for, starting behind the fixed
    // fields so that none of them can be mistaken for it.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Covers both a missing dash and one without a type and source behind it.
    if (dash + 2 >= f.size()) continue;
    Mount m;
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos || !parse_u32(f[2].substr(0, colon), m.major) ||
        !parse_u32(f[2].substr(colon + 1), m.minor))
      continue;
    // Decoding comes after splitting: a blank inside a name is still "\040" during the split and
    // cannot break the field in two.
    m.root = unescape_mount_field(f[3]);
    m.mount_point = unescape_mount_field(f[4]);
    if (!m.mount_point.starts_with('/')) continue;
    std::string_view options = f[5];
    // Reads the options of this mount, not the super options at the end of the line.
    m.read_only = options == "ro" || options.starts_with("ro,");
    m.fs_type = unescape_mount_field(f[dash + 1]);
    m.source = unescape_mount_field(f[dash + 2]);
    m.kind = classify_mount(m.fs_type, m.source, m.major, m.minor, removable);
    mounts.push_back(std::move(m));
  }
  return MountTable(std::move(mounts));
}

MountTable MountTable::load() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

const Mount* MountTable::find(std::string_view path) const {
  if (!path.starts_with('/')) return nullptr;
  const Mount* best = nullptr;
  for (const auto& m : mounts_) {
    if (!under(path, m.mount_point)) continue;
    // ">=" lets a later entry win a tie: with "/", "/mnt" and "/mnt" again, "/mnt/a" gets the
    // second "/mnt", which covers the first. The pointer leads into this table and is valid while
    // the table lives.
    if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
  }
  return best;
}

}  // namespace tolvenar::platform::mounts

namespace tolvenar::platform::mounts {

// Held open for the object's lifetime, since the kernel tracks changes per open descriptor. A
// failed open leaves -1, which get() handles.
CurrentMounts::CurrentMounts() { fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }

CurrentMounts::~CurrentMounts() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const MountTable> CurrentMounts::get() {
  // Held through reading and parsing too, so threads arriving during a reload wait for it and
  // share the new table.
  std::lock_guard lock(mu_);
  bool changed = !table_;
  if (fd_ < 0) {
    changed = true;  // no way to learn of changes: read every time
  } else {
    struct pollfd p = {fd_, POLLPRI, 0};
    // A timeout of 0 returns at once. The kernel signals a changed mount table with POLLERR and
    // POLLPRI.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLPRI))) changed = true;
  }
  if (changed) {
    // Reading through the polled descriptor to its end re-arms the notice.
    std::string text;
    // Earlier reads left the offset at the end, so it is set back first; if that fails, load()
    // opens the file afresh.
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0) {
      char buf[8192];
      ssize_t n;
      while ((n = ::read(fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
      // Puts a new table in place; callers still holding the old pointer keep the old one alive,
      // along with pointers that find() gave them.
      table_ = std::make_shared<const MountTable>(MountTable::parse(text));
    } else {
      table_ = std::make_shared<const MountTable>(MountTable::load());
    }
  }
  return table_;
}

}  // namespace tolvenar::platform::mounts
