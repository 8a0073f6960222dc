// Text recognition's Tesseract lives in a module of its own (platform/embedded_module.h),
// loaded the first time a recogniser is made: linked into the program, Tesseract and what it
// pulls in are mapped, and its parameter tables built, in every run, most of which never read
// text off the screen. The module's one entry gives this table of plain C functions.
#pragma once

#include <cstdint>

namespace ombrel::vision::tesseract_module {

// Raised whenever the table changes, so a module from another build is refused.
inline constexpr int kVersion = 1;
inline constexpr const char* kEntryName = "ombrel_ocr_api";

struct Api {
  int version;
  // A recogniser for language (Tesseract's code, "eng"); datapath null for the installed data.
  void* (*create)(const char* language, const char* datapath);
  void (*destroy)(void* recogniser);
  // 0 once the language data is loaded.
  int (*init)(void* recogniser);
  // 0 with *text set (free it with free_text); otherwise *deadline_exceeded says whether the
  // deadline stopped it. The image is RGBA, 4 bytes a pixel.
  int (*recognise)(void* recogniser, const unsigned char* rgba, int width, int height, int stride,
                   int32_t deadline_ms, char** text, int* deadline_exceeded);
  void (*free_text)(char* text);
};

using EntryFn = const Api* (*)();

}  // namespace ombrel::vision::tesseract_module
