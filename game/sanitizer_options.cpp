// Linked into the sanitizer build of the game only. The system's graphics and
// desktop libraries (D-Bus through SDL, the sanitizer runtime itself) keep a
// few allocations to the end of the process; they are not ours, so the leak
// checker is told to pass over them and report only the game's own leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libubsan.so\n"
         "leak:libSDL2\n"
         "leak:libGLX_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libLLVM\n";
}
