// Durable sync in the browser. The world folder is a file system in memory
// over IndexedDB (web/pre.js), and what IndexedDB holds is what survives a
// reload or a crash. Syncing a folder, or the whole file system, asks the page
// to copy every change to IndexedDB; the copy runs in the browser's own time,
// after this frame, and the page shows the lines printed meanwhile only once
// it has finished, so "Collected Tree from ..." comes after its chunk is in
// IndexedDB. A file's own data goes with the folder's copy.
#include "game/platform/platform.h"

#include <emscripten/emscripten.h>

namespace platform {

namespace {

void copy_to_indexeddb() {
  EM_ASM({ Module["vesk"]["requestSync"](); });
}

}  // namespace

int sync_file_data(int) { return 0; }

int sync_folder(const std::string&) {
  copy_to_indexeddb();
  return 0;
}

int sync_file_system(const std::string&) {
  copy_to_indexeddb();
  return 0;
}

}  // namespace platform
