// The analysis on a thread of its own, running ahead of lame: each Layer III frame's block is
// analysed as soon as the input holds it, and the muxer takes the bytes when lame has made the
// frame. Frames are analysed in order, each from the same input the muxer's call would have
// seen, so the bytes are the same as the analysis run inline (and the same on every run): a
// block the input does not yet hold when the muxer asks for it is analysed then, with the
// input as it stands, zeros past its end.
#pragma once

#include <cstdint>

#include "encode/encode_memory.h"
#include "encode/encoder_alignment.h"
#include "encode/enhancement_analysis.h"

struct AnalysisWorker; // opaque, one per encoder

// history: the encoder's input ring, ringFrames frames of channels floats, frame i at
// i % ringFrames; it must outlive the worker, and the encoder writes frames into it only
// after AnalysisWorkerMakeRoom. threaded false (or no thread to be had) analyses on the
// caller's thread in AnalysisWorkerTake. The worker uses the analyser but does not own it.
// Null when out of memory.
AnalysisWorker* AnalysisWorkerCreate(const EncodeMemory& memory, EnhancementAnalyser* analyser,
                                     const float* history, uint32_t ringFrames, int32_t channels,
                                     const EncoderAlignment& alignment, bool threaded);
// Stops the thread (waiting for the frame it is on) and frees the worker.
void AnalysisWorkerDestroy(AnalysisWorker* worker);

// Waits until the ring can take frames more input frames without overwriting any the
// analysis still reads.
void AnalysisWorkerMakeRoom(AnalysisWorker* worker, uint32_t frames);
// The ring now holds input frames 0 .. available - 1 (the latest ringFrames of them).
void AnalysisWorkerInput(AnalysisWorker* worker, int64_t available);
// No more input comes: what the blocks need past its end is silence.
void AnalysisWorkerEnd(AnalysisWorker* worker);

// The enhancement bytes of audio frame `frame` (frames are taken in order from 0), as
// EnhancementAnalyseFrame wrote them; 0 on failure or out of order, or when capacity is short.
uint32_t AnalysisWorkerTake(AnalysisWorker* worker, int64_t frame, uint8_t* out,
                            uint32_t capacity);
