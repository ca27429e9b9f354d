/* The GLFW calls glfw_gaps.h declares, for the page the game runs in: its
   canvas keeps the size the game gives it, at one pixel per canvas pixel, so
   there is no window attribute to change and no content scale to report.
   WebGL's functions are linked directly; raylib's extension loader asks for
   the vertex array objects of WebGL 1 (OES_vertex_array_object) by name, and
   gets emscripten's. */
#include "glfw_gaps.h"

#define GL_GLEXT_PROTOTYPES
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <stddef.h>
#include <string.h>

#if GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR < 3
void glfwSetWindowAttrib(GLFWwindow* window, int attrib, int value) {
  (void)window;
  (void)attrib;
  (void)value;
}

GLFWwindowcontentscalefun glfwSetWindowContentScaleCallback(GLFWwindow* window,
                                                            GLFWwindowcontentscalefun callback) {
  (void)window;
  (void)callback;
  return NULL;
}
#endif

GLFWglproc glfwGetProcAddress(const char* procname) {
  static const struct {
    const char* name;
    GLFWglproc proc;
  } procs[] = {
      {"glGenVertexArraysOES", (GLFWglproc)glGenVertexArraysOES},
      {"glBindVertexArrayOES", (GLFWglproc)glBindVertexArrayOES},
      {"glDeleteVertexArraysOES", (GLFWglproc)glDeleteVertexArraysOES},
  };
  for (size_t i = 0; i < sizeof procs / sizeof procs[0]; ++i) {
    if (strcmp(procs[i].name, procname) == 0) return procs[i].proc;
  }
  return NULL;
}
