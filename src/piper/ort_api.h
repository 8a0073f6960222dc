// Our declarations of the part of the ONNX Runtime C API that the Piper program calls. The
// runtime that ships with the speech library has no header, so this is the contract: the
// function table is append-only across runtime versions, and every slot we call sits at its
// index in that table (checked below), with the slots we never call held as padding. We ask for
// table version kOrtApiVersion, which every runtime since 1.16 serves.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;

inline constexpr uint32_t kOrtApiVersion = 16;
// Enumerations of the C API, passed as int.
inline constexpr int kOrtLoggingLevelFatal = 4;
inline constexpr int kOrtArenaAllocator = 1;
inline constexpr int kOrtMemTypeDefault = 0;
inline constexpr int kOrtTensorFloat = 1;
inline constexpr int kOrtTensorInt64 = 7;

struct OrtApi {
  void* CreateStatus;                                                        // 0
  int (*GetErrorCode)(const OrtStatus*) noexcept;                            // 1
  const char* (*GetErrorMessage)(const OrtStatus*) noexcept;                 // 2
  OrtStatus* (*CreateEnv)(int level, const char* log_id, OrtEnv** out) noexcept;  // 3
  void* unused4to6[3];
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* model_path, const OrtSessionOptions*,
                              OrtSession** out) noexcept;  // 7
  void* unused8;
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                    const OrtValue* const* inputs, size_t input_count,
                    const char* const* output_names, size_t output_count,
                    OrtValue** outputs) noexcept;                             // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out) noexcept;      // 10
  void* unused11to23[13];
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int threads) noexcept;  // 24
  void* unused25to29[5];
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, size_t* out) noexcept;   // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, size_t* out) noexcept;  // 31
  void* unused32to35[4];
  OrtStatus* (*SessionGetInputName)(const OrtSession*, size_t index, OrtAllocator*,
                                    char** out) noexcept;  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, size_t index, OrtAllocator*,
                                     char** out) noexcept;  // 37
  void* unused38to48[11];
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, size_t bytes,
                                               const int64_t* shape, size_t rank, int type,
                                               OrtValue** out) noexcept;  // 49
  void* unused50;
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out) noexcept;  // 51
  void* unused52to59[8];
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out) noexcept;  // 60
  void* unused61to63[3];
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*,
                                           size_t* out) noexcept;  // 64
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out) noexcept;  // 65
  void* unused66to68[3];
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type,
                                    OrtMemoryInfo** out) noexcept;  // 69
  void* unused70to75[6];
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p) noexcept;  // 76
  void* unused77;
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out) noexcept;  // 78
  void* unused79to91[13];
  void (*ReleaseEnv)(OrtEnv*) noexcept;                                    // 92
  void (*ReleaseStatus)(OrtStatus*) noexcept;                              // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*) noexcept;                      // 94
  void (*ReleaseSession)(OrtSession*) noexcept;                            // 95
  void (*ReleaseValue)(OrtValue*) noexcept;                                // 96
  void* unused97to98[2];
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*) noexcept;  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*) noexcept;              // 100
};

struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version) noexcept;
  const char* (*GetVersionString)() noexcept;
};

const OrtApiBase* OrtGetApiBase() noexcept;

}  // extern "C"

#define OMBREL_ORT_SLOT(member, index) \
  static_assert(offsetof(OrtApi, member) == (index) * sizeof(void*), #member " is misplaced")
OMBREL_ORT_SLOT(CreateEnv, 3);
OMBREL_ORT_SLOT(CreateSession, 7);
OMBREL_ORT_SLOT(Run, 9);
OMBREL_ORT_SLOT(CreateSessionOptions, 10);
OMBREL_ORT_SLOT(SetIntraOpNumThreads, 24);
OMBREL_ORT_SLOT(SessionGetInputCount, 30);
OMBREL_ORT_SLOT(SessionGetInputName, 36);
OMBREL_ORT_SLOT(SessionGetOutputName, 37);
OMBREL_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
OMBREL_ORT_SLOT(GetTensorMutableData, 51);
OMBREL_ORT_SLOT(GetTensorElementType, 60);
OMBREL_ORT_SLOT(GetTensorShapeElementCount, 64);
OMBREL_ORT_SLOT(GetTensorTypeAndShape, 65);
OMBREL_ORT_SLOT(CreateCpuMemoryInfo, 69);
OMBREL_ORT_SLOT(AllocatorFree, 76);
OMBREL_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
OMBREL_ORT_SLOT(ReleaseEnv, 92);
OMBREL_ORT_SLOT(ReleaseSessionOptions, 100);
#undef OMBREL_ORT_SLOT
