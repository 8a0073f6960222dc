// The module's side of text recognition: Tesseract behind the plain C table of
// tesseract_module.h.
#include "engine/vision/ocr/tesseract_module.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

// libgomp's, which Tesseract's build uses for its parallel loops; declared here so the module
// needs no OpenMP compiler flags.
extern "C" void omp_set_max_active_levels(int max_levels);

namespace {

using ombrel::vision::tesseract_module::Api;

struct Recogniser {
  std::string language, datapath;
  bool hasDatapath = false;
  tesseract::TessBaseAPI api;
};

void* Create(const char* language, const char* datapath) {
  auto* r = new Recogniser;
  r->language = language;
  if (datapath) {
    r->datapath = datapath;
    r->hasDatapath = true;
  }
  return r;
}

void Destroy(void* recogniser) {
  auto* r = static_cast<Recogniser*>(recogniser);
  r->api.End();
  delete r;
}

int Init(void* recogniser) {
  auto* r = static_cast<Recogniser*>(recogniser);
  // Each recogniser already runs on a worker thread of its own. Tesseract's loops would start a
  // team of spinning OpenMP threads per call: on a machine whose cores are busy (a game running)
  // the team waits for CPU time and a small image misses the request's limit of seconds. With no
  // active parallel levels every loop runs on the calling thread, with the same results. Only
  // this module loads libgomp, so the setting reaches nothing else in the process.
  omp_set_max_active_levels(0);
  if (r->api.Init(r->hasDatapath ? r->datapath.c_str() : nullptr, r->language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    return 1;
  }
  r->api.SetPageSegMode(tesseract::PSM_AUTO);
  return 0;
}

struct StopCheck {
  int (*should_stop)(void*);
  void* arg;
  bool asked = false;  // whether it answered yes
};

// Tesseract asks between words, through its monitor's cancel hook.
bool Cancelled(void* check, int /*words*/) {
  auto* c = static_cast<StopCheck*>(check);
  if (!c->asked && c->should_stop && c->should_stop(c->arg)) c->asked = true;
  return c->asked;
}

int Recognise(void* recogniser, const unsigned char* rgba, int width, int height, int stride,
              int (*should_stop)(void*), void* stop_arg, char** text, int* stopped) {
  auto* r = static_cast<Recogniser*>(recogniser);
  *text = nullptr;
  *stopped = 0;
  r->api.SetImage(rgba, width, height, 4, stride);
  r->api.SetSourceResolution(96);  // screen pixels; without it the recogniser guesses (and says so)
  StopCheck check{should_stop, stop_arg};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &Cancelled;
  monitor.cancel_this = &check;
  if (r->api.Recognize(&monitor) != 0 || check.asked) {
    *stopped = check.asked ? 1 : 0;
    r->api.Clear();
    return 1;
  }
  *text = r->api.GetUTF8Text();
  r->api.Clear();
  return 0;
}

void FreeText(char* text) { delete[] text; }

constexpr Api kApi{ombrel::vision::tesseract_module::kVersion, &Create, &Destroy, &Init, &Recognise, &FreeText};

}  // namespace

extern "C" __attribute__((visibility("default"))) const Api* ombrel_ocr_api() { return &kApi; }
