// The re-packing muxer on lame's own streams: enhancement frames from the frame writer laid
// after each frame's main data must leave the base exactly as lame made it for other decoders
// (mpg123, ffmpeg), and reach our decoder in step in every frame.
#include <gtest/gtest.h>

#include <cstring>

#include "encode/muxed_stream.h"
#include "encode_test_support.h"
#include "enhance/frame_writer.h"
#include "stream/crc16_arc.h"
#include "stream/info_frame.h"
#include "stream/stream.h"

namespace {

using encode_test::Bytes;

struct MuxCase {
  const char* name;
  const char* lameOptions; // besides the input and output
  int rate;                // of the input
  int channels;
  int frameMode;       // 0: two enhancement frames per Layer III frame, 1: three
  bool rewrap;         // a base without reservoir (lame --nores) through the re-wrap path
  double noise = 0.08; // white noise in the signal: more makes lame spend its reservoir
};

void PrintTo(const MuxCase& c, std::ostream* os) {
  *os << c.name;
}

// Frame k's enhancement frames: full frames whose size changes from frame to frame (more noise
// bands, tones), so that the reservoir is used unevenly.
struct WriterFrames {
  int32_t channels;
  int32_t frameMode;
  uint32_t calls = 0;

  static uint32_t Make(void* user, int64_t frame, uint8_t* out, uint32_t capacity) {
    auto* self = static_cast<WriterFrames*>(user);
    ++self->calls;
    const uint32_t count = self->frameMode ? 3 : 2;
    uint32_t written = 0;
    for (uint32_t i = 0; i < count; ++i) {
      EnhancementParams p{};
      p.noiseBandCount = static_cast<int32_t>((frame + i) % 8);
      p.levelResolution = 0;
      p.channelCount = self->channels;
      p.frameMode = self->frameMode;
      p.transientQuarter = -1;
      const bool tone = frame % 3 == 0;
      p.toneEnabled[0] = tone ? 1 : 0;
      p.toneFrequency[0] = tone ? 40 : 0;
      for (int g = 0; g < self->channels; ++g) {
        for (int j = 0; j < p.noiseBandCount; ++j)
          p.noiseLevel[g][j] = 4 * static_cast<int32_t>((frame + j + g) % 40);
        if (tone) p.toneLevel[g][0] = 100;
      }
      uint32_t error = 0;
      const uint32_t n = EnhancementWriteFullFrame(&p, out + written, capacity - written, &error);
      if (n == 0) return 0;
      written += n;
    }
    return written;
  }
};

struct Muxed {
  Bytes stream;
  int32_t result = KELVO_ENCODE_OK;
  int64_t frames = 0;
  int64_t baseBytes = 0;
  int64_t enhancementBytes = 0;
  int64_t raised = 0;
};

int32_t Collect(void* user, const uint8_t* bytes, uint32_t count) {
  auto* out = static_cast<Bytes*>(user);
  out->insert(out->end(), bytes, bytes + count);
  return 0;
}

// The base through the muxer, in pieces of `piece` bytes as lame hands them out; lame's final
// info frame is the one at the start of its file.
Muxed MuxBase(const Bytes& base, int32_t channels, int32_t frameMode, bool rewrap,
              uint32_t piece = 1000) {
  Muxed m;
  WriterFrames frames{channels, frameMode};
  MuxedStream stream;
  m.result = MuxedStreamInit(&stream, MakeEncodeMemory(nullptr, nullptr), rewrap, false, Collect,
                             &m.stream, WriterFrames::Make, &frames);
  if (m.result != KELVO_ENCODE_OK) return m;
  for (size_t at = 0; at < base.size() && m.result == KELVO_ENCODE_OK; at += piece) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, base.size() - at));
    m.result = MuxedStreamPush(&stream, base.data() + at, n);
  }
  const uint32_t infoBytes = stream.infoFrameBytes;
  if (m.result == KELVO_ENCODE_OK) {
    m.result = MuxedStreamFinish(&stream, infoBytes ? base.data() : nullptr, infoBytes);
  }
  if (m.result == KELVO_ENCODE_OK && infoBytes) {
    MuxedStreamInfoFrame(&stream, m.stream.data(), infoBytes);
  }
  m.frames = stream.audioFrames;
  m.baseBytes = stream.baseBytes;
  m.enhancementBytes = stream.muxer.enhancementBytes;
  m.raised = stream.muxer.raisedFrames;
  MuxedStreamFree(&stream);
  return m;
}

class MuxerStreams : public ::testing::TestWithParam<MuxCase> {
protected:
  void SetUp() override {
    if (!encode_test::HaveProgram("lame")) GTEST_SKIP() << "lame is not installed";
    ASSERT_FALSE(dir.path.empty());
    const MuxCase& c = GetParam();
    const std::vector<float> signal = encode_test::MusicLike(c.rate, c.channels, 3.0, c.noise);
    test::WriteBytes(dir.File("in.wav"), encode_test::WavFile(signal, c.rate, c.channels, 16));
    basePath = dir.File("base.mp3");
    ASSERT_EQ(encode_test::RunCommand("lame --quiet " + std::string(c.lameOptions) + " " +
                                      test::Quote(dir.File("in.wav")) + " " +
                                      test::Quote(basePath)),
              0);
    base = test::ReadFile(basePath);
    ASSERT_FALSE(base.empty());
    muxed = MuxBase(base, c.channels, c.frameMode, c.rewrap);
    ASSERT_EQ(muxed.result, KELVO_ENCODE_OK) << KelvoEncodeResultText(muxed.result);
    muxedPath = dir.File("muxed.kel");
    test::WriteBytes(muxedPath, muxed.stream);
  }

  encode_test::TempDir dir;
  std::string basePath;
  std::string muxedPath;
  Bytes base;
  Muxed muxed;
};

TEST_P(MuxerStreams, OtherDecodersGetExactlyTheBase) {
  struct Decoder {
    const char* program;
    std::string command; // %s: the file
  };
  const Decoder decoders[] = {
      {"mpg123", "mpg123 -q -s %s 2>/dev/null"},
      {"ffmpeg", "ffmpeg -v error -i %s -f s16le - 2>/dev/null"},
  };
  int ran = 0;
  for (const Decoder& d : decoders) {
    if (!encode_test::HaveProgram(d.program)) continue;
    ++ran;
    auto run = [&](const std::string& path) {
      std::string command = d.command;
      command.replace(command.find("%s"), 2, test::Quote(path));
      return encode_test::CommandOutput(command);
    };
    const Bytes fromBase = run(basePath);
    const Bytes fromMuxed = run(muxedPath);
    ASSERT_GT(fromBase.size(), 10000u) << d.program;
    EXPECT_EQ(fromMuxed.size(), fromBase.size()) << d.program;
    EXPECT_TRUE(fromMuxed == fromBase) << d.program << " decodes the muxed stream differently";
  }
  if (ran == 0) GTEST_SKIP() << "neither mpg123 nor ffmpeg is installed";
}

TEST_P(MuxerStreams, OurDecoderHasEveryFrameInStep) {
  test::InitialiseLibrary();
  test::MemorySource source;
  source.data = muxed.stream.data();
  source.size = muxed.stream.size();
  test::PcmCollector pcm;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
  ASSERT_NE(decoder, nullptr);
  InfoFrame info;
  const bool hasInfo = ParseInfoFrame(muxed.stream.data(), 2048, &info);
  int64_t decoded = 0;
  int64_t outOfStep = 0;
  int firstResult = 1;
  for (int64_t step = 0; step < muxed.frames + 10; ++step) {
    const int r = DecoderDecodeFrame(decoder);
    if (r == DECODER_END_OF_DATA) break;
    if (step == 0) firstResult = r;
    ASSERT_EQ(r, DECODER_OK) << "frame " << step;
    StreamInfo si{};
    DecoderGetInfo(decoder, &si);
    // The info frame carries no enhancement data; every audio frame does, from the first.
    const bool audio = !(hasInfo && step == 0);
    if (audio && si.enhancement != 0) ++outOfStep;
    // A half-rate stream plays at the doubled rate from its first audio frame on.
    if (audio && si.version == 20) {
      EXPECT_GE(si.sampleRate, 32000) << "frame " << step;
    }
    if (audio) ++decoded;
  }
  DecoderDestroy(decoder);
  EXPECT_EQ(firstResult, DECODER_OK);
  EXPECT_EQ(decoded, muxed.frames);
  EXPECT_EQ(outOfStep, 0);
}

TEST_P(MuxerStreams, StreamLayerKeepsLengthAndTrimsFromTheRewrittenInfoFrame) {
  test::InitialiseLibrary();
  int32_t error = 0;
  Stream* baseStream = StreamOpenFile(basePath.c_str(), 0, &error);
  ASSERT_NE(baseStream, nullptr) << error;
  Stream* muxedStream = StreamOpenFile(muxedPath.c_str(), 0, &error);
  ASSERT_NE(muxedStream, nullptr) << error;
  StreamProperties b{};
  StreamProperties m{};
  StreamGetProperties(baseStream, &b);
  StreamGetProperties(muxedStream, &m);
  EXPECT_EQ(m.enhanced, 1);
  EXPECT_EQ(m.lengthSource, b.lengthSource);
  EXPECT_EQ(m.gapless, b.gapless);
  EXPECT_EQ(m.encoderDelay, b.encoderDelay);
  // Where lame's end padding is shorter than the enhancement path's delay, one silent frame
  // more lengthens it, so that the whole input still comes out.
  const int64_t spf = m.version == 10 ? 1152 : 576;
  const int64_t added = m.frames - b.frames;
  EXPECT_TRUE(added == 0 || (added == 1 && m.gapless)) << added;
  EXPECT_EQ(m.encoderPadding, b.encoderPadding + added * spf);
  if (b.gapless && b.encoderPadding < 529 + (m.version == 10 ? 68 : 34)) {
    EXPECT_EQ(added, 1);
  }
  const int64_t factor = m.sampleRate / b.sampleRate;
  EXPECT_EQ(m.length, b.length * factor);
  StreamClose(baseStream);
  StreamClose(muxedStream);

  InfoFrame info;
  if (!ParseInfoFrame(base.data(), static_cast<uint32_t>(base.size()), &info)) return;
  ASSERT_TRUE(
      ParseInfoFrame(muxed.stream.data(), static_cast<uint32_t>(muxed.stream.size()), &info));
  EXPECT_TRUE(info.tagCrcValid);
  EXPECT_EQ(info.bytes, muxed.stream.size());
  EXPECT_EQ(info.musicLength, muxed.stream.size());
  const uint32_t tagBytes = info.header.frameBytes;
  EXPECT_EQ(info.musicCrc,
            Crc16Arc(muxed.stream.data() + tagBytes, muxed.stream.size() - tagBytes));
}

TEST_P(MuxerStreams, OverheadStaysNearTheEnhancementBytes) {
  const int64_t muxedAudio =
      static_cast<int64_t>(muxed.stream.size()) -
      static_cast<int64_t>(base.size() - static_cast<size_t>(muxed.baseBytes));
  const double extra = static_cast<double>(muxedAudio - muxed.baseBytes);
  RecordProperty("base_bytes", std::to_string(muxed.baseBytes));
  RecordProperty("enhancement_bytes", std::to_string(muxed.enhancementBytes));
  RecordProperty("muxed_bytes", std::to_string(muxedAudio));
  RecordProperty("raised_frames", std::to_string(muxed.raised));
  // Bytes added beyond the enhancement frames are the waste of raised frames and re-wrapping;
  // the bytes lame spent on its own padding of the reservoir go.
  const double allowed = GetParam().rewrap ? 2.5 : 1.6;
  EXPECT_LT(extra, allowed * static_cast<double>(muxed.enhancementBytes) + 2000.0)
      << "base " << muxed.baseBytes << ", enhancement " << muxed.enhancementBytes << ", muxed "
      << muxedAudio << ", raised " << muxed.raised << " of " << muxed.frames;
}

const MuxCase kMuxCases[] = {
    {"Mpeg2HalfRateCbrStereo", "--resample 22.05 -b 64", 44100, 2, 0, false},
    {"Mpeg2HalfRateCbrLowRate", "--resample 22.05 -b 32", 44100, 2, 0, false},
    // One step below the top: the frames lame fills from a full reservoir can grow by one
    // step only, so the reservoir must be kept as free as lame keeps it.
    {"Mpeg2HalfRateCbrHigh", "--resample 22.05 -b 144", 44100, 2, 0, false, 0.6},
    {"Mpeg2HalfRateVbrMono", "--resample 22.05 -m m -V 4", 44100, 1, 0, false},
    {"Mpeg2HalfRateVbrThreeFrames", "--resample 24 -V 6", 48000, 2, 1, false},
    {"Mpeg2HalfRateCbrCrc", "--resample 16 -b 48 -p", 32000, 2, 0, false},
    {"Mpeg1CbrStereo", "-b 128", 44100, 2, 0, false},
    {"Mpeg1CbrHigh", "-b 256", 48000, 2, 1, false, 0.6},
    {"Mpeg1VbrStereo", "-V 2", 44100, 2, 1, false},
    {"Mpeg1CbrMonoCrc", "-m m -b 96 -p", 48000, 1, 0, false},
    {"Mpeg1AbrJoint", "--abr 112 -m j", 44100, 2, 0, false},
    {"Mpeg1RewrapNoReservoir", "--nores -b 128", 44100, 2, 0, true},
    {"Mpeg2RewrapNoReservoir", "--resample 22.05 --nores -b 64", 44100, 2, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MuxerStreams, ::testing::ValuesIn(kMuxCases),
                         [](const ::testing::TestParamInfo<MuxCase>& info) {
                           return std::string(info.param.name);
                         });

// The reader's side: a damaged frame in the base is refused, not laid out.
TEST(MuxerInput, RefusesBytesThatAreNotFrames) {
  Bytes junk(5000, 0x55);
  const Muxed m = MuxBase(junk, 2, 0, false);
  EXPECT_EQ(m.result, KELVO_ENCODE_BASE_FAILED);
}

} // namespace
