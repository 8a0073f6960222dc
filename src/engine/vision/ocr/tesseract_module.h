// Text recognition's Tesseract lives in a module of its own (platform/embedded_module.h),
// loaded the first time a recogniser is made: linked into the program, Tesseract and what it
// pulls in are mapped, and its parameter tables built, in every run, most of which never read
// text off the screen. The module's one entry gives this table of plain C functions.
#pragma once

#include <cstdint>

namespace ombrel::vision::tesseract_module {

// Raised whenever the table changes, so a module from another build is refused.
inline constexpr int kVersion = 2;
inline constexpr const char* kEntryName = "ombrel_ocr_api";

struct Api {
  int version;
  // A recogniser for language (Tesseract's code, "eng"); datapath null for the installed data.
  void* (*create)(const char* language, const char* datapath);
  void (*destroy)(void* recogniser);
  // 0 once the language data is loaded.
  int (*init)(void* recogniser);
  // 0 with *text set (free it with free_text); otherwise *stopped says whether should_stop
  // (asked with stop_arg between words, on the calling thread) ended it. The image is RGBA, 4
  // bytes a pixel.
  int (*recognise)(void* recogniser, const unsigned char* rgba, int width, int height, int stride,
                   int (*should_stop)(void* stop_arg), void* stop_arg, char** text, int* stopped);
  void (*free_text)(char* text);
};

using EntryFn = const Api* (*)();

}  // namespace ombrel::vision::tesseract_module
