// The tests' peers of the pipeline and of its stages that the tests look into: one list, so a
// new peer reaches every stage it may need.
#pragma once

#define OMBREL_PIPELINE_TEST_PEERS          \
  friend class PipelineTestPeer;            \
  friend class PipelineListenPeer;          \
  friend class PipelineRouteTestPeer;       \
  friend class PipelineResolutionPeer;      \
  friend class PipelineCommandStagesPeer;   \
  friend class PipelineStreamingPeer;       \
  friend class PipelineResponsePeer;        \
  friend class PipelineLocalExecutionPeer;  \
  friend class PipelineCompositePeer;       \
  friend class PipelineSequencePeer;        \
  friend class PipelineSpeechPeer;          \
  friend class PipelineSystemPeer
