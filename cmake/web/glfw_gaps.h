/* Three GLFW 3.3 calls that raylib's web platform makes and that the GLFW of
   emscripten 3.1.6 (a GLFW 3.2) lacks. Forced into raylib's compile by
   scripts/setup; glfw_gaps.c defines them inside raylib's library. */
#ifndef VESK_GLFW_GAPS_H
#define VESK_GLFW_GAPS_H

#include <GLFW/glfw3.h>

#if GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR < 3
typedef void (*GLFWwindowcontentscalefun)(GLFWwindow* window, float xscale, float yscale);
void glfwSetWindowAttrib(GLFWwindow* window, int attrib, int value);
GLFWwindowcontentscalefun glfwSetWindowContentScaleCallback(GLFWwindow* window,
                                                            GLFWwindowcontentscalefun callback);
#endif

#endif
