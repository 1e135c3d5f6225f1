#include <cstdio>
#include <string>
#include <vector>

#include "image_support.h"

namespace {

bool holding = false;
std::vector<std::string> held;  // frame by frame
std::string said;               // every message since forget_library_messages, each ending in '\0'

void put(const char* text) {
  if (holding) {
    held.back() += text;
  } else {
    std::fputs(text, stdout);
  }
}

}  // namespace

void print_library_message(FREE_IMAGE_FORMAT format, const char* message) {
  const char* name = FreeImage_GetFormatFromFIF(format);
  if (holding) held.emplace_back();
  // fputs, not printf: the message is the library's text, and a percent sign
  // in it must print as itself.
  put("\n*** ");
  put(name != nullptr ? name : "(null)");
  put(" Format\n");
  put(message != nullptr ? message : "(null)");
  said += message != nullptr ? message : "";
  said += '\0';
  put(" ***\n");
}

void hold_library_messages() { holding = true; }

void release_library_messages(bool print) {
  holding = false;
  if (print) {
    for (const std::string& frame : held) std::fputs(frame.c_str(), stdout);
  }
  held.clear();
}

void release_first_library_message() {
  holding = false;
  if (!held.empty()) std::fputs(held.front().c_str(), stdout);
  held.clear();
}

void forget_library_messages() { said.clear(); }

bool library_said(const char* text) { return said.find(text) != std::string::npos; }
