// screen_colours: counts the pixels of the X display's screen that have each
// of the given colours, for the package test to see what a window shows.
//
//   screen_colours R,G,B [R,G,B ...]   one count a line, in the given order
//
// Exit status 2 for a bad colour, 1 when the display cannot be read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdio>
#include <vector>

namespace {

struct Rgb {
  unsigned r, g, b;
};

bool parse(const char* text, Rgb& c) {
  char tail = 0;
  return std::sscanf(text, "%u,%u,%u%c", &c.r, &c.g, &c.b, &tail) == 3 && c.r < 256 && c.g < 256 && c.b < 256;
}

// One 8-bit channel of a TrueColor pixel (the display's depth is 24).
unsigned channel(unsigned long pixel, unsigned long mask) {
  return static_cast<unsigned>((pixel & mask) >> std::countr_zero(mask)) & 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Rgb> colours;
  for (int i = 1; i < argc; ++i) {
    Rgb c{};
    if (!parse(argv[i], c)) {
      std::fprintf(stderr, "screen_colours: '%s' is not a colour R,G,B\n", argv[i]);
      return 2;
    }
    colours.push_back(c);
  }
  if (colours.empty()) {
    std::fprintf(stderr, "usage: screen_colours R,G,B [R,G,B ...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screen_colours: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes a;
  XGetWindowAttributes(display, root, &a);
  XImage* image = XGetImage(display, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "screen_colours: cannot read the screen\n");
    XCloseDisplay(display);
    return 1;
  }
  std::vector<long> counts(colours.size(), 0);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      Rgb c = {channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)};
      for (size_t i = 0; i < colours.size(); ++i) {
        if (c.r == colours[i].r && c.g == colours[i].g && c.b == colours[i].b) ++counts[i];
      }
    }
  }
  for (long n : counts) std::printf("%ld\n", n);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
