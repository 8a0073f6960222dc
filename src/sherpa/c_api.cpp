// Pins the 1.13.4 layouts of the structs we hand to the library (LP64): an edit that drops,
// adds or resizes a field fails the build instead of corrupting the library's reads.
#include "sherpa/c_api.h"

#include <cstddef>

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu

static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 128);
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 248);
static_assert(sizeof(SherpaOnnxOnlineRecognizerResult) == 48);
static_assert(offsetof(SherpaOnnxOnlineRecognizerResult, json) == 40);

static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 584);
static_assert(sizeof(SherpaOnnxOfflineRecognizerResult) == 128);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, segment_count) == 120);

static_assert(sizeof(SherpaOnnxKeywordSpotterConfig) == 184);
static_assert(offsetof(SherpaOnnxKeywordSpotterConfig, keywords_buf_size) == 176);
static_assert(sizeof(SherpaOnnxKeywordResult) == 56);
static_assert(offsetof(SherpaOnnxKeywordResult, json) == 48);

static_assert(sizeof(SherpaOnnxVadModelConfig) == 88);
static_assert(offsetof(SherpaOnnxVadModelConfig, ten_vad) == 56);
static_assert(sizeof(SherpaOnnxSpeechSegment) == 24);

static_assert(sizeof(SherpaOnnxOfflineTtsModelConfig) == 416);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, supertonic) == 360);
static_assert(sizeof(SherpaOnnxOfflineTtsConfig) == 448);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, silence_scale) == 440);
static_assert(sizeof(SherpaOnnxGenerationConfig) == 56);
static_assert(offsetof(SherpaOnnxGenerationConfig, extra) == 48);
static_assert(sizeof(SherpaOnnxGeneratedAudio) == 16);

static_assert(sizeof(SherpaOnnxWave) == 16);

#endif
