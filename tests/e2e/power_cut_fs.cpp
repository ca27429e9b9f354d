// A file system that loses, at a power cut, everything that was not synced,
// as a disk's volatile cache does: the test's way to see what a program's
// writes would leave after the power went.
//
//   power_cut_fs [--ignore-sync | --no-folder-sync] BACKING MOUNTPOINT
//
// At the start it reads the whole of the folder BACKING into memory, and then
// serves it at MOUNTPOINT. Every write, new file, new folder, rename and
// removal stays in memory only: a file's bytes reach the disk's model with the
// file's own fsync, and the names in a folder (what was created, renamed or
// removed there) with the folder's fsync. Nothing is written out on a timer.
//
// Commands come on standard input, one a line; each is answered on standard
// output once done:
//   cut   the power cut: BACKING is made to hold exactly what was synced, and
//         from then on every operation fails with EIO ("cut")
// On unmount without a cut BACKING gets everything, synced or not, as a clean
// shutdown would write it. "ready" is printed once the mount is in place.
//
// --ignore-sync makes fsync a no-op, the model of a program that never syncs,
// so that a test can show it would see the loss. --no-folder-sync answers a
// folder's fsync with EINVAL, as file systems that cannot sync folders do.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Node;
using NodePtr = std::shared_ptr<Node>;
using Entries = std::map<std::string, NodePtr>;

// A file or folder. Its `durable_*` fields are what the disk would hold at a
// power cut; the others what programs see.
struct Node {
  bool folder = false;
  mode_t mode = 0;
  ino_t ino = 0;
  timespec mtime{};
  std::string data, durable_data;   // a file's bytes
  Entries entries, durable_entries;  // a folder's names
};

struct State {
  std::mutex lock;
  fs::path backing;
  NodePtr root;
  ino_t next_ino = 1;
  bool ignore_sync = false;
  bool no_folder_sync = false;
  bool cut = false;
  std::map<uint64_t, NodePtr> open;  // file handle -> node
  uint64_t next_handle = 1;
};

State state;

NodePtr new_node(bool folder, mode_t mode) {
  auto node = std::make_shared<Node>();
  node->folder = folder;
  node->mode = mode & 07777;
  node->ino = state.next_ino++;
  clock_gettime(CLOCK_REALTIME, &node->mtime);
  return node;
}

// Reads a folder of the backing store; all of it counts as synced.
NodePtr load(const fs::path& dir) {
  NodePtr node = new_node(true, static_cast<mode_t>(fs::status(dir).permissions()));
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    NodePtr child;
    if (e.is_symlink()) continue;  // the programs tested make none
    if (e.is_directory()) {
      child = load(e.path());
    } else if (e.is_regular_file()) {
      child = new_node(false, static_cast<mode_t>(e.status().permissions()));
      std::ifstream in(e.path(), std::ios::binary);
      child->data.assign(std::istreambuf_iterator<char>(in), {});
      child->durable_data = child->data;
    } else {
      continue;
    }
    node->entries[name] = child;
  }
  node->durable_entries = node->entries;
  return node;
}

// Writes the tree under node into dir, durable or current parts.
void store(const NodePtr& node, const fs::path& dir, bool durable) {
  for (const auto& [name, child] : durable ? node->durable_entries : node->entries) {
    fs::path path = dir / name;
    if (child->folder) {
      fs::create_directory(path);
      store(child, path, durable);
    } else {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const std::string& bytes = durable ? child->durable_data : child->data;
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::permissions(path, static_cast<fs::perms>(child->mode));
  }
}

void write_backing(bool durable) {
  for (const fs::directory_entry& e : fs::directory_iterator(state.backing)) fs::remove_all(e.path());
  store(state.root, state.backing, durable);
}

// The node at path ("/a/b"), or null.
NodePtr find(const char* path, NodePtr* parent = nullptr, std::string* last = nullptr) {
  NodePtr node = state.root, up;
  std::string name, rest = path;
  size_t at = 1;
  while (at <= rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    name = rest.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (!node || !node->folder) return nullptr;
    up = node;
    auto it = node->entries.find(name);
    node = it == node->entries.end() ? nullptr : it->second;
    if (parent) *parent = up;
    if (last) *last = name;
  }
  return node;
}

// The folder that would hold a new entry at path, and the entry's name.
int place(const char* path, NodePtr& parent, std::string& name) {
  NodePtr existing = find(path, &parent, &name);
  if (!parent || !parent->folder) return -ENOENT;
  return existing ? -EEXIST : 0;
}

void touch(Node& node) { clock_gettime(CLOCK_REALTIME, &node.mtime); }

using Guard = std::lock_guard<std::mutex>;
#define FROZEN_CHECK \
  Guard guard(state.lock); \
  if (state.cut) return -EIO

int do_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  FROZEN_CHECK;
  NodePtr node;
  if (fi && state.open.count(fi->fh)) node = state.open[fi->fh];
  else node = find(path);
  if (!node) return -ENOENT;
  std::memset(st, 0, sizeof *st);
  st->st_ino = node->ino;
  st->st_mode = node->mode | (node->folder ? S_IFDIR : S_IFREG);
  st->st_nlink = node->folder ? 2 : 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_size = static_cast<off_t>(node->data.size());
  st->st_blksize = 4096;
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_mtim = st->st_ctim = st->st_atim = node->mtime;
  return 0;
}

int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  FROZEN_CHECK;
  NodePtr node = find(path);
  if (!node || !node->folder) return -ENOTDIR;
  fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  for (const auto& entry : node->entries) fill(buf, entry.first.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
  return 0;
}

int do_mkdir(const char* path, mode_t mode) {
  FROZEN_CHECK;
  NodePtr parent;
  std::string name;
  if (int e = place(path, parent, name); e != 0) return e;
  parent->entries[name] = new_node(true, mode);
  touch(*parent);
  return 0;
}

int remove_entry(const char* path, bool folder) {
  FROZEN_CHECK;
  NodePtr parent;
  std::string name;
  NodePtr node = find(path, &parent, &name);
  if (!node) return -ENOENT;
  if (node->folder != folder) return folder ? -ENOTDIR : -EISDIR;
  if (folder && !node->entries.empty()) return -ENOTEMPTY;
  parent->entries.erase(name);
  touch(*parent);
  return 0;
}

int do_unlink(const char* path) { return remove_entry(path, false); }
int do_rmdir(const char* path) { return remove_entry(path, true); }

int do_rename(const char* from, const char* to, unsigned int flags) {
  FROZEN_CHECK;
  if (flags != 0) return -EINVAL;
  NodePtr from_parent, to_parent;
  std::string from_name, to_name;
  NodePtr node = find(from, &from_parent, &from_name);
  if (!node) return -ENOENT;
  NodePtr target = find(to, &to_parent, &to_name);
  if (!to_parent || !to_parent->folder) return -ENOENT;
  if (target && target->folder != node->folder) return node->folder ? -ENOTDIR : -EISDIR;
  if (target && target->folder && !target->entries.empty()) return -ENOTEMPTY;
  if (target == node) return 0;
  from_parent->entries.erase(from_name);
  to_parent->entries[to_name] = node;
  touch(*from_parent);
  touch(*to_parent);
  return 0;
}

int do_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  FROZEN_CHECK;
  NodePtr node = fi && state.open.count(fi->fh) ? state.open[fi->fh] : find(path);
  if (!node) return -ENOENT;
  node->mode = mode & 07777;
  return 0;
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  FROZEN_CHECK;
  NodePtr node = fi && state.open.count(fi->fh) ? state.open[fi->fh] : find(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  node->data.resize(static_cast<size_t>(size));
  touch(*node);
  return 0;
}

int do_utimens(const char* path, const timespec[2], fuse_file_info*) {
  FROZEN_CHECK;
  return find(path) ? 0 : -ENOENT;
}

int open_node(const NodePtr& node, fuse_file_info* fi) {
  if (fi->flags & O_TRUNC) node->data.clear();
  fi->fh = state.next_handle++;
  fi->direct_io = 1;  // every read and write comes here, none from a cache
  state.open[fi->fh] = node;
  return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
  FROZEN_CHECK;
  NodePtr node = find(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  return open_node(node, fi);
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  FROZEN_CHECK;
  NodePtr parent;
  std::string name;
  NodePtr node = find(path, &parent, &name);
  if (!parent || !parent->folder) return -ENOENT;
  if (node && (fi->flags & O_EXCL)) return -EEXIST;
  if (!node) {
    node = new_node(false, mode);
    parent->entries[name] = node;
    touch(*parent);
  }
  return open_node(node, fi);
}

int do_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  FROZEN_CHECK;
  const std::string& data = state.open.at(fi->fh)->data;
  if (static_cast<size_t>(offset) >= data.size()) return 0;
  size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
  std::memcpy(buf, data.data() + offset, n);
  return static_cast<int>(n);
}

int do_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  FROZEN_CHECK;
  Node& node = *state.open.at(fi->fh);
  size_t end = static_cast<size_t>(offset) + size;
  if (node.data.size() < end) node.data.resize(end);
  std::memcpy(node.data.data() + offset, buf, size);
  touch(node);
  return static_cast<int>(size);
}

int do_release(const char*, fuse_file_info* fi) {
  Guard guard(state.lock);
  state.open.erase(fi->fh);
  return 0;
}

int do_fsync(const char*, int, fuse_file_info* fi) {
  FROZEN_CHECK;
  Node& node = *state.open.at(fi->fh);
  if (!state.ignore_sync) node.durable_data = node.data;
  return 0;
}

int do_opendir(const char* path, fuse_file_info*) {
  FROZEN_CHECK;
  NodePtr node = find(path);
  if (!node) return -ENOENT;
  return node->folder ? 0 : -ENOTDIR;
}

int do_fsyncdir(const char* path, int, fuse_file_info*) {
  FROZEN_CHECK;
  NodePtr node = find(path);
  if (!node) return -ENOENT;
  if (state.no_folder_sync) return -EINVAL;
  if (!state.ignore_sync) node->durable_entries = node->entries;
  return 0;
}

int do_access(const char* path, int) {
  FROZEN_CHECK;
  return find(path) ? 0 : -ENOENT;
}

int do_statfs(const char*, struct statvfs* st) {
  FROZEN_CHECK;
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = st->f_bfree = st->f_bavail = 1 << 20;
  st->f_files = st->f_ffree = 1 << 20;
  st->f_namemax = 255;
  return 0;
}

void* do_init(fuse_conn_info*, fuse_config* cfg) {
  cfg->use_ino = 1;
  cfg->hard_remove = 1;  // an open file that is removed stays nameless, not renamed
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
  return nullptr;
}

// Reads the commands of standard input.
void serve_commands() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "cut") {
      std::cout << "unknown command " << line << std::endl;
      continue;
    }
    std::string failure;
    {
      Guard guard(state.lock);
      state.cut = true;
      try {
        write_backing(true);
      } catch (const fs::filesystem_error& e) {
        failure = e.what();
      }
    }
    std::cout << (failure.empty() ? "cut" : "cut failed: " + failure) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && words.front() == "--ignore-sync") {
    state.ignore_sync = true;
    words.erase(words.begin());
  } else if (!words.empty() && words.front() == "--no-folder-sync") {
    state.no_folder_sync = true;
    words.erase(words.begin());
  }
  if (words.size() != 2) {
    std::fprintf(stderr, "usage: power_cut_fs [--ignore-sync | --no-folder-sync] BACKING MOUNTPOINT\n");
    return 2;
  }
  state.backing = words[0];
  try {
    state.root = load(state.backing);
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "power_cut_fs: cannot read %s: %s\n", words[0].c_str(), e.what());
    return 1;
  }

  fuse_operations ops{};
  ops.getattr = do_getattr;
  ops.readdir = do_readdir;
  ops.mkdir = do_mkdir;
  ops.unlink = do_unlink;
  ops.rmdir = do_rmdir;
  ops.rename = do_rename;
  ops.chmod = do_chmod;
  ops.truncate = do_truncate;
  ops.utimens = do_utimens;
  ops.open = do_open;
  ops.create = do_create;
  ops.read = do_read;
  ops.write = do_write;
  ops.release = do_release;
  ops.fsync = do_fsync;
  ops.opendir = do_opendir;
  ops.fsyncdir = do_fsyncdir;
  ops.access = do_access;
  ops.statfs = do_statfs;
  ops.init = do_init;

  const char* fuse_argv[] = {argv[0], "-o", "default_permissions,fsname=power_cut_fs"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(fuse_argv));
  fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (f == nullptr) return 1;
  if (fuse_mount(f, words[1].c_str()) != 0) {
    std::fprintf(stderr, "power_cut_fs: cannot mount on %s\n", words[1].c_str());
    fuse_destroy(f);
    return 1;
  }
  fuse_set_signal_handlers(fuse_get_session(f));
  std::cout << "ready" << std::endl;
  std::thread(serve_commands).detach();
  int rc = fuse_loop(f);
  fuse_remove_signal_handlers(fuse_get_session(f));
  fuse_unmount(f);
  fuse_destroy(f);
  Guard guard(state.lock);
  if (state.cut) return rc == 0 ? 0 : 1;
  try {
    write_backing(false);
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "power_cut_fs: cannot write %s back: %s\n", words[0].c_str(), e.what());
    return 1;
  }
  return rc == 0 ? 0 : 1;
}
