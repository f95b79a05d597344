// The inotify notifiers: one instance per process, read by one thread. Each notifier keeps its own
// table of watched folders (node: watch descriptor, parent node, name), so that a path is built
// from the names up to the watched folder and a folder moved inside the tree keeps the right path
// for everything below it. Two notifiers may hold the same descriptor (inotify answers the same
// one for the same folder); it is removed when the last holder lets go.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/notify/notify.h"

namespace tolvenar::platform::notify {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kNoNode = UINT32_MAX;
constexpr uint32_t kDetached = UINT32_MAX - 1;  // the parent of a folder moved away, until it lands

bool is_limit_error(int err) { return err == ENOSPC || err == EMFILE || err == ENOMEM; }

EventKind kind_of(uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return EventKind::kCreate;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return EventKind::kRemove;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return EventKind::kModify;
  return EventKind::kOther;
}

// A notifier's handler; `live` is cleared (under the delivery lock) when the notifier goes.
struct Sink {
  Handler handler;
  bool live = true;
};

class Backend;

struct Node {
  int wd = -1;
  uint32_t parent = kNoNode;  // kNoNode: a watched folder itself, `name` is then its absolute path
  std::string name;
  bool recursive = false;
  std::unordered_map<std::string, uint32_t> children;
};

// One notifier's tables; guarded by Backend::mu_.
struct Tree {
  std::vector<Node> nodes;
  std::vector<uint32_t> free;
  std::unordered_map<int, uint32_t> by_wd;
  std::unordered_map<uint32_t, uint32_t> moved_out;  // cookie -> node taken out of its parent
  std::shared_ptr<Sink> sink;
};

class InotifyNotifier final : public Notifier {
 public:
  InotifyNotifier(std::shared_ptr<Backend> backend, uint64_t id) : backend_(std::move(backend)), id_(id) {}
  ~InotifyNotifier() override;
  std::expected<void, int> watch(const std::string& folder, bool recursive) override;

 private:
  std::shared_ptr<Backend> backend_;
  const uint64_t id_;
};

class Backend final : public NotifierFactory, public std::enable_shared_from_this<Backend> {
 public:
  ~Backend() override {
    if (reader_.joinable()) {
      reader_.request_stop();
      uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      reader_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  std::expected<std::unique_ptr<Notifier>, int> create(Handler handler) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) {
      int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd < 0) return std::unexpected(errno);
      int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(err);
      }
      fd_ = fd;
      wake_ = wake;
      try {
        reader_ = std::jthread([this](std::stop_token stop) { read_loop(stop); });
      } catch (const std::system_error& e) {
        ::close(fd_);
        ::close(wake_);
        fd_ = wake_ = -1;
        return std::unexpected(EAGAIN);
      }
    }
    uint64_t id = ++next_id_;
    Tree& t = trees_[id];
    t.sink = std::make_shared<Sink>();
    t.sink->handler = std::move(handler);
    return std::make_unique<InotifyNotifier>(shared_from_this(), id);
  }

  // Adds the folder (and, when recursive, the real folders below it) to notifier `id`, below
  // `parent` or as a watched folder of its own. Each folder's watch is added before it is listed,
  // so nothing created meanwhile is missed. With `found`, every entry listed below a folder that
  // appeared under a watched one goes there: it may have been made before that folder's watch
  // existed, so no event told of it. Takes mu_ once per folder.
  // REQUIRES: mu_ not held.
  std::expected<void, int> walk(uint64_t id, uint32_t parent, const std::string& name, std::string path,
                                bool recursive, std::vector<std::string>* found = nullptr) {
    struct Item {
      uint32_t parent;
      int parent_wd;  // tells a parent slot reused meanwhile from the one listed
      std::string name, path;
    };
    std::vector<Item> stack;
    {
      std::lock_guard lock(mu_);
      auto t = trees_.find(id);
      if (t == trees_.end()) return {};
      int pwd = parent == kNoNode ? -1 : t->second.nodes[parent].wd;
      stack.push_back({parent, pwd, name, std::move(path)});
    }
    while (!stack.empty()) {
      Item it = std::move(stack.back());
      stack.pop_back();
      const bool top = it.parent == kNoNode;
      uint32_t node;
      int node_wd;
      {
        std::lock_guard lock(mu_);
        auto t = trees_.find(id);
        if (t == trees_.end()) return {};  // the notifier is gone
        Tree& tree = t->second;
        if (!top &&
            (tree.nodes[it.parent].wd != it.parent_wd || tree.nodes[it.parent].children.contains(it.name)))
          continue;
        int wd = inotify_add_watch(fd_, it.path.c_str(), kMask | (top ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
          int err = errno;
          if (top || is_limit_error(err)) return std::unexpected(err);
          continue;  // gone meanwhile, a link, or not readable: nothing to watch there
        }
        if (tree.by_wd.contains(wd)) continue;  // the same folder reached a second way
        node = add_node(id, tree, wd, it.parent, top ? it.path : it.name, recursive);
        node_wd = wd;
      }
      if (!recursive) continue;
      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW);
      int dfd = ::open(it.path.c_str(), flags);
      if (dfd < 0) continue;
      DIR* dir = fdopendir(dfd);
      if (!dir) {
        ::close(dfd);
        continue;
      }
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
          continue;
        if (found && !top) found->push_back(it.path + "/" + e->d_name);
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          folder = fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) stack.push_back({node, node_wd, e->d_name, it.path + "/" + e->d_name});
      }
      closedir(dir);
    }
    return {};
  }

  void drop(uint64_t id) {
    std::shared_ptr<Sink> sink;
    {
      std::lock_guard lock(mu_);
      auto t = trees_.find(id);
      if (t == trees_.end()) return;
      sink = t->second.sink;
      for (uint32_t n = 0; n < t->second.nodes.size(); ++n)
        if (t->second.nodes[n].wd >= 0) release(id, t->second.nodes[n].wd);
      trees_.erase(t);
    }
    std::lock_guard lock(deliver_mu_);
    sink->live = false;
  }

 private:
  using Delivery = std::pair<std::shared_ptr<Sink>, Notice>;
  struct PendingWalk {
    uint64_t id;
    uint32_t parent;
    std::string name, path;
  };

  // REQUIRES: mu_ held.
  uint32_t add_node(uint64_t id, Tree& tree, int wd, uint32_t parent, std::string name, bool recursive) {
    uint32_t n;
    if (!tree.free.empty()) {
      n = tree.free.back();
      tree.free.pop_back();
    } else {
      n = static_cast<uint32_t>(tree.nodes.size());
      tree.nodes.emplace_back();
    }
    Node& node = tree.nodes[n];
    node.wd = wd;
    node.parent = parent;
    node.recursive = recursive;
    node.children.clear();
    if (parent != kNoNode) tree.nodes[parent].children[name] = n;
    node.name = std::move(name);
    tree.by_wd[wd] = n;
    auto& holders = owners_[wd];
    if (std::find(holders.begin(), holders.end(), id) == holders.end()) holders.push_back(id);
    return n;
  }

  // Lets notifier `id` go of `wd`; the watch ends when nobody holds it any more.
  // REQUIRES: mu_ held.
  void release(uint64_t id, int wd) {
    auto it = owners_.find(wd);
    if (it == owners_.end()) return;
    std::erase(it->second, id);
    if (it->second.empty()) {
      owners_.erase(it);
      inotify_rm_watch(fd_, wd);
    }
  }

  // Removes `n` and everything below it from the tree.
  // REQUIRES: mu_ held.
  void drop_subtree(uint64_t id, Tree& tree, uint32_t n) {
    std::vector<uint32_t> stack{n};
    if (uint32_t p = tree.nodes[n].parent; p != kNoNode && p != kDetached) {
      auto& siblings = tree.nodes[p].children;
      if (auto s = siblings.find(tree.nodes[n].name); s != siblings.end() && s->second == n)
        siblings.erase(s);
    }
    while (!stack.empty()) {
      uint32_t k = stack.back();
      stack.pop_back();
      Node& node = tree.nodes[k];
      if (node.wd < 0) continue;
      for (const auto& [name, c] : node.children) stack.push_back(c);
      tree.by_wd.erase(node.wd);
      release(id, node.wd);
      node.wd = -1;
      node.children.clear();
      node.name.clear();
      tree.free.push_back(k);
    }
  }

  // None inside a folder that was moved away and has not landed yet.
  // REQUIRES: mu_ held.
  std::optional<std::string> path_of(const Tree& tree, uint32_t n) const {
    std::vector<const std::string*> names;
    for (uint32_t k = n; k != kNoNode; k = tree.nodes[k].parent) {
      if (k == kDetached) return std::nullopt;
      names.push_back(&tree.nodes[k].name);
    }
    std::string out = *names.back();
    for (auto it = names.rbegin() + 1; it != names.rend(); ++it) {
      out.push_back('/');
      out += **it;
    }
    return out;
  }

  // REQUIRES: mu_ held.
  void handle(const inotify_event& ev, std::vector<Delivery>& out, std::vector<PendingWalk>& walks) {
    if (ev.mask & IN_Q_OVERFLOW) {
      for (auto& [id, tree] : trees_) out.emplace_back(tree.sink, Event{EventKind::kOther, {}, true});
      return;
    }
    auto holders = owners_.find(ev.wd);
    if (holders == owners_.end()) return;
    const std::string name = ev.len ? std::string(ev.name) : std::string();
    for (uint64_t id : std::vector<uint64_t>(holders->second)) {
      auto t = trees_.find(id);
      if (t == trees_.end()) continue;
      Tree& tree = t->second;
      auto found = tree.by_wd.find(ev.wd);
      if (found == tree.by_wd.end()) continue;
      const uint32_t n = found->second;
      const bool top = tree.nodes[n].parent == kNoNode;
      if (ev.mask & IN_IGNORED) {
        if (top) out.emplace_back(tree.sink, std::unexpected(ENOENT));
        drop_subtree(id, tree, n);
        continue;
      }
      auto base = path_of(tree, n);
      if (!base) continue;
      if (ev.mask & IN_UNMOUNT) {
        if (top)
          out.emplace_back(tree.sink, std::unexpected(ENODEV));
        else
          out.emplace_back(tree.sink, Event{EventKind::kOther, {*base}, false});
        continue;
      }
      if (name.empty()) {
        // A watched folder's own change; below it, the parent's watch reports the same by name.
        if (top) out.emplace_back(tree.sink, Event{kind_of(ev.mask), {*base}, false});
        continue;
      }
      std::string path = *base + "/" + name;
      if ((ev.mask & IN_ISDIR) && tree.nodes[n].recursive) {
        auto& kids = tree.nodes[n].children;
        if (ev.mask & IN_MOVED_FROM) {
          if (auto c = kids.find(name); c != kids.end()) {
            tree.moved_out[ev.cookie] = c->second;
            tree.nodes[c->second].parent = kDetached;
            kids.erase(c);
          }
        } else if (ev.mask & IN_MOVED_TO) {
          auto m = tree.moved_out.find(ev.cookie);
          if (m != tree.moved_out.end()) {
            uint32_t c = m->second;
            tree.moved_out.erase(m);
            if (auto old = kids.find(name); old != kids.end()) drop_subtree(id, tree, old->second);
            tree.nodes[c].parent = n;
            tree.nodes[c].name = name;
            kids[name] = c;
          } else {
            walks.push_back({id, n, name, path});
          }
        } else if (ev.mask & IN_CREATE) {
          walks.push_back({id, n, name, path});
        } else if (ev.mask & IN_DELETE) {
          if (auto c = kids.find(name); c != kids.end()) drop_subtree(id, tree, c->second);
        }
      }
      out.emplace_back(tree.sink, Event{kind_of(ev.mask), {std::move(path)}, false});
    }
  }

  // Folders moved out of a tree and not back in within the same read: their watches end.
  // REQUIRES: mu_ held.
  void settle_moves() {
    for (auto& [id, tree] : trees_) {
      for (const auto& [cookie, n] : tree.moved_out) {
        tree.nodes[n].parent = kNoNode;
        drop_subtree(id, tree, n);
      }
      tree.moved_out.clear();
    }
  }

  void deliver(std::vector<Delivery>& out) {
    std::lock_guard lock(deliver_mu_);
    for (auto& [sink, notice] : out)
      if (sink->live && sink->handler) sink->handler(notice);
    out.clear();
  }

  void read_loop(std::stop_token stop) {
    alignas(inotify_event) char buf[64 * 1024];
    std::vector<Delivery> out;
    std::vector<PendingWalk> walks;
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) continue;
      {
        std::lock_guard lock(mu_);
        for (ssize_t off = 0; off < got;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          handle(*ev, out, walks);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        settle_moves();
      }
      for (auto& w : walks) {
        std::vector<std::string> found;
        auto r = walk(w.id, w.parent, w.name, w.path, true, &found);
        if (r && found.empty()) continue;
        std::lock_guard lock(mu_);
        auto t = trees_.find(w.id);
        if (t == trees_.end()) continue;
        if (!found.empty()) out.emplace_back(t->second.sink, Event{EventKind::kCreate, std::move(found), false});
        if (!r) out.emplace_back(t->second.sink, std::unexpected(r.error()));
      }
      walks.clear();
      deliver(out);
    }
  }

  std::mutex mu_;
  int fd_ = -1;                                            // guarded by mu_ until the reader runs
  int wake_ = -1;                                          // set with fd_
  uint64_t next_id_ = 0;                                   // guarded by mu_
  std::map<uint64_t, Tree> trees_;                         // guarded by mu_
  std::unordered_map<int, std::vector<uint64_t>> owners_;  // guarded by mu_
  std::mutex deliver_mu_;                                  // held while handlers run
  std::jthread reader_;
};

InotifyNotifier::~InotifyNotifier() { backend_->drop(id_); }

std::expected<void, int> InotifyNotifier::watch(const std::string& folder, bool recursive) {
  std::string path = folder;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return backend_->walk(id_, kNoNode, path, path, recursive);
}

}  // namespace

std::shared_ptr<NotifierFactory> inotify_notifiers() {
  static std::mutex mu;
  static std::weak_ptr<Backend> current;
  std::lock_guard lock(mu);
  if (auto b = current.lock()) return b;
  auto b = std::make_shared<Backend>();
  current = b;
  return b;
}

}  // namespace tolvenar::platform::notify
