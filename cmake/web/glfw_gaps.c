/* The GLFW calls glfw_gaps.h declares, for the page the game runs in: its
   canvas keeps the size the game gives it, at one pixel per canvas pixel, so
   there is no window attribute to change and no content scale to report.
   WebGL's functions are linked directly, so raylib's extension loader is
   handed no procedure addresses. */
#include "glfw_gaps.h"

#include <stddef.h>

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
  (void)procname;
  return NULL;
}
