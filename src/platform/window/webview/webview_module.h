// The window's web view lives in a module of its own, loaded only when a window opens: linking
// WebKitGTK into the program maps it and the libraries it pulls in (JavaScriptCore, GStreamer,
// the speech voices, codecs; about 30 MiB resident) into every run, headless ones included.
// The module's bytes are embedded in the program, so what runs is what was built and signed
// with it. Its only entry is the C function below; the program hands it the log, which keeps
// one log (with its sinks) for the whole process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/window/window_backend.h"

namespace ombrel::platform::webview {

// Raised whenever the entry's arguments change, so a module from another build is refused.
inline constexpr int kModuleVersion = 1;
inline constexpr const char* kEntryName = "ombrel_webview_new_backend";

struct Host {
  int version = kModuleVersion;
  void (*log)(const char* text, size_t size) = nullptr;
};

// A window showing url, or null with *error set (for example, no display).
using NewBackendFn = WindowBackend* (*)(const Host* host, const WindowOptions* options,
                                        const std::string* url, std::function<bool()>* onCloseRequest,
                                        std::string* error);

}  // namespace ombrel::platform::webview
