// kelvo-bench: decoding speed of the library. Each file is loaded into memory once and
// decoded from there pass after pass, through the public interface only, with a sink that
// just folds the samples into a checksum. Single-threaded; CPU time of the process.
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/exit_code.h"
#include "common/messages.h"
#include "engine/decoder.h"
#include "engine/version.h"
#include "stream/stream.h"

namespace {

// Times the library in one of two ways, chosen in main by --open. Normally a file is read into a
// vector and DecodeOnce runs a fresh decoder over it, fed by MemorySource and emptied into
// ChecksumSink; main compares the Pass it returns with that of an untimed first run and prints
// rates from the summed CPU time. With --open, MeasureOpen instead times the stream layer on a
// newly opened file by wall clock, while CountingFile tallies the bytes read. Both report a failed
// file through Say and an exit status of 1.
const char kProgram[] = "kelvo-bench";

void PrintHelp() {
  printf("Usage: %s [--seconds S] [--repeat N] [--open] FILE...\n"
         "Measures how fast the library decodes each Layer III FILE from memory.\n"
         "\n"
         "  --seconds S   keep decoding a file until its passes took at least S CPU\n"
         "                seconds (default 2; 0 runs exactly --repeat passes).\n"
         "  --repeat N    decode each file at least N times (default 1).\n"
         "  --open        measure instead what a player's playlist entry costs: opening\n"
         "                the file with the stream layer and asking its length (wall\n"
         "                time per open from the page cache, and the bytes read).\n"
         "  -q, --quiet   no column names and no notes; the measurements and errors\n"
         "                only.\n"
         "  -h, --help    show this help and exit.\n"
         "  --version     print the version and exit.\n"
         "\n"
         "One line per file: frames decoded per pass, seconds of audio per pass, passes,\n"
         "CPU seconds in all, the realtime factor (seconds of audio per CPU second) of\n"
         "all passes and of the fastest pass, microseconds per frame and a checksum of\n"
         "the samples, after an untimed first pass. A leading ID3v2 tag is not skipped\n"
         "(the decoder resynchronises past it). Exit status 1 when a file cannot be\n"
         "read, decodes to nothing or gives different samples on different passes\n"
         "(Kelvo-enhanced streams excepted: their noise runs on from pass to pass).\n",
         kProgram);
}

// User and kernel time of the whole process added together; callers use the difference of two
// readings. On Windows a failed query gives 0.
double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  // A FILETIME splits a 64-bit count into two 32-bit halves. The high half is widened before the
  // shift, because shifting a 32-bit value by 32 is undefined.
  const uint64_t ticks = (uint64_t{user.dwHighDateTime} << 32 | user.dwLowDateTime) +
                         (uint64_t{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime);
  return 1e-7 * static_cast<double>(ticks); // 100 ns ticks
#else
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
#endif
}

// Appends the file to *bytes in pieces of up to 64 KiB. An empty file is a success with no bytes;
// after a read error the part already read stays in the vector, so the result has to be looked at
// first.
bool LoadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before the file is closed.
  const bool ok = !ferror(file);
  fclose(file);
  return ok;
}

// A read cursor over bytes it does not own; they must outlive the decoder that reads through it.
// position never exceeds size, which keeps the subtraction in Read from wrapping around.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t position;

  // Hands out up to count bytes and returns how many there were. With 90 of 100 bytes already
  // read, a request for 32 yields 10 and the next one 0. A null buffer skips the bytes without
  // copying them.
  static uint32_t Read(void* user, uint8_t* buffer, uint32_t count) {
    auto* self = static_cast<MemorySource*>(user);
    size_t n = count;
    if (n > self->size - self->position) n = self->size - self->position;
    if (buffer && n) memcpy(buffer, self->data + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
};

// Folds each slot into the checksum through its plain and position-weighted sums, modulo
// 2^32: cheap enough to vanish beside the decoding (the loops vectorise), yet it changes when
// a sample changes or moves.
struct ChecksumSink {
  uint64_t checksum;
  uint64_t values;

  static int Sink(DecoderInstance*, void* user, const int16_t* samples, uint32_t count) {
    auto* self = static_cast<ChecksumSink*>(user);
    uint32_t sum = 0;
    uint32_t weighted = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Sign-extended first and then taken as unsigned, so the sums wrap modulo 2^32 with defined
      // behaviour: -1 adds 0xFFFFFFFF, which amounts to subtracting one.
      const uint32_t value = static_cast<uint32_t>(static_cast<int32_t>(samples[i]));
      sum += value;
      // The position weight catches reordering: samples 1, 2 and samples 2, 1 both sum to 3, but
      // their weighted sums are 5 and 4.
      weighted += (i + 1) * value;
    }
    uint64_t h = self->checksum;
    // XOR and multiplication by an odd constant can both be undone modulo 2^64, so two states that
    // differ still differ after folding in the same delivery. The count goes in too, so the
    // checksum also depends on how the samples are split into deliveries.
    h = (h ^ static_cast<uint64_t>(sum)) * 0x100000001B3ull;
    h = (h ^ static_cast<uint64_t>(weighted)) * 0x100000001B3ull;
    h = (h ^ count) * 0x100000001B3ull;
    self->checksum = h;
    self->values += count;
    return 0;
  }
};

struct Pass {
  bool created = false;
  long frames = 0;
  long lost = 0;
  uint64_t values = 0; // 16-bit values handed to the sink
  uint64_t checksum = 0;
  bool enhanced = false; // a frame carried Kelvo enhancement in step
  StreamInfo info{};
  double cpuSeconds = 0;
};

// One pass over the stream in the library's calling order: decode until the end,
// resynchronising after every lost frame.
Pass DecodeOnce(const std::vector<uint8_t>& bytes) {
  Pass pass;
  MemorySource source{bytes.data(), bytes.size(), 0};
  ChecksumSink sink{0xCBF29CE484222325ull, 0};
  // The timed span covers creating and destroying the decoder as well as decoding; loading the
  // file lies outside it.
  const double start = CpuSeconds();
  DecoderInstance* decoder = DecoderCreate(MemorySource::Read, &source, ChecksumSink::Sink, &sink);
  // created is still false here, which main reports as out of memory.
  if (!decoder) return pass;
  pass.created = true;
  // Every call consumes at least a byte, so this bounds a decoder that never ends.
  const long budget = static_cast<long>(bytes.size()) + 16;
  for (long step = 0; step < budget; ++step) {
    int result = DecoderDecodeFrame(decoder);
    if (result == DECODER_OK) {
      StreamInfo info;
      DecoderGetInfo(decoder, &info);
      if (pass.frames++ == 0) pass.info = info;
      if (info.enhancement == 0) pass.enhanced = true;
      continue;
    }
    // A result that is neither a good nor a lost frame ends the pass, the normal end of the data
    // included. After a lost frame the next decode needs a successful resync first.
    if (result != DECODER_FRAME_LOST) break;
    ++pass.lost;
    if (DecoderResync(decoder) != DECODER_OK) break;
  }
  DecoderDestroy(decoder);
  pass.cpuSeconds = CpuSeconds() - start;
  pass.values = sink.values;
  pass.checksum = sink.checksum;
  return pass;
}

// Accepts a number from 0 to 1e6 that fills the whole argument. The negated comparison also turns
// away NaN, and the upper bound keeps the later conversion of --repeat to long in range. On
// failure *out is untouched.
bool ParseNumber(const char* text, double* out) {
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0) || value > 1e6) return false;
  *out = value;
  return true;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteMessage(kProgram, format, args);
  va_end(args);
}

std::string Quoted(const char* path) {
  return QuotedPath(path, false);
}

// A file source that counts the bytes it hands out.
struct CountingFile {
  FILE* file;
  uint64_t bytes;

  static uint32_t Read(void* user, uint8_t* buffer, uint32_t count) {
    auto* self = static_cast<CountingFile*>(user);
    uint8_t scratch[4096];
    uint32_t n = 0;
    if (buffer != nullptr) {
      n = static_cast<uint32_t>(fread(buffer, 1, count, self->file));
    } else {
      // Without a buffer the data is read into scratch and dropped, so skipped bytes count as
      // read. Skipping 10000 bytes takes reads of 4096, 4096 and 1808; a short read ends the loop.
      while (n < count) {
        const uint32_t want = count - n < sizeof scratch ? count - n : sizeof scratch;
        const uint32_t got = static_cast<uint32_t>(fread(scratch, 1, want, self->file));
        n += got;
        if (got < want) break;
      }
    }
    self->bytes += n;
    return n;
  }
  static int64_t Seek(void* user, int64_t offset, int whence) {
    auto* self = static_cast<CountingFile*>(user);
    // whence 1 counts from the current position, 2 from the end and other values from the start.
    // The result is the new position, or -1; seeking adds nothing to bytes.
    if (fseeko(self->file, offset, whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET))
      return -1;
    return ftello(self->file);
  }
};

// Opens a file with the stream layer and asks its length, pass after pass.
int MeasureOpen(const char* path, double seconds, long minPasses) {
  long passes = 0;
  double total = 0, best = 1e30;
  uint64_t bytesRead = 0;
  StreamProperties properties{};
  // main passes a minPasses of at least 1, so the division by passes below is defined. With
  // seconds at 0 the second condition is false from the start and exactly minPasses passes run.
  while (passes < minPasses || total < seconds) {
    FILE* file = fopen(path, "rb");
    if (!file) {
      Say("cannot read %s: %s.", Quoted(path).c_str(), strerror(errno));
      return 1;
    }
    CountingFile counting{file, 0};
    StreamSource source = {CountingFile::Read, CountingFile::Seek, &counting};
    // fopen and fclose stay outside the timed span; opening the stream, asking its properties and
    // closing it are inside.
    const double start = WallSeconds();
    int32_t error = 0;
    Stream* stream = StreamOpen(&source, 0, &error);
    if (stream) StreamGetProperties(stream, &properties);
    StreamClose(stream);
    const double elapsed = WallSeconds() - start;
    fclose(file);
    if (!stream) {
      Say("%s: %s", Quoted(path).c_str(), StreamResultText(error));
      return 1;
    }
    total += elapsed;
    if (elapsed < best) best = elapsed;
    bytesRead = counting.bytes;
    ++passes;
  }
  static const char* const kSources[] = {"unknown", "frame count", "scanned", "exact"};
  // The mask keeps the index within the four names whatever lengthSource holds. The byte count is
  // that of the last pass, not a sum.
  printf("%10.1f %10.1f %10llu %12lld %-12s %s\n", 1e6 * total / passes, 1e6 * best,
         static_cast<unsigned long long>(bytesRead), static_cast<long long>(properties.length),
         kSources[properties.lengthSource & 3], path);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  double repeat = 1;
  std::vector<const char*> files;
  bool optionsEnded = false;
  bool open = false;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone '-' is taken as a file name, and so is whatever follows '--'.
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      files.push_back(arg);
    } else if (!strcmp(arg, "--")) {
      optionsEnded = true;
    } else if (!strcmp(arg, "--open")) {
      open = true;
    } else if (!strcmp(arg, "-q") || !strcmp(arg, "--quiet")) {
      quiet = true;
    } else if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
      PrintHelp();
      return kExitSuccess;
    } else if (!strcmp(arg, "--version")) {
      printf("%s %s\n", kProgram, KelvoVersion());
      return kExitSuccess;
    } else if (!strcmp(arg, "--seconds") || !strcmp(arg, "--repeat")) {
      double* target = !strcmp(arg, "--seconds") ? &seconds : &repeat;
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], target)) {
        Say("%s needs a number (try --help)", arg);
        return kExitUsage;
      }
      ++i;
    } else {
      Say("unknown option '%s' (try --help)", arg);
      return kExitUsage;
    }
  }
  if (files.empty()) {
    Say("no input file (try --help)");
    return kExitUsage;
  }
  // Fractions are cut off, so 2.9 gives 2; values below 1 are raised to 1.
  const long minPasses = repeat < 1 ? 1 : static_cast<long>(repeat);

  DecoderInitialise(malloc, free);
  if (open) {
    if (!quiet)
      printf("%10s %10s %10s %12s %-12s %s\n", "us/open", "best_us", "bytes", "length",
             "length_from", "file");
    int status = 0;
    for (const char* path : files)
      status |= MeasureOpen(path, seconds, minPasses);
    return status;
  }
  if (!quiet)
    printf("%8s %9s %6s %8s %9s %9s %9s %16s  %s\n", "frames", "audio_s", "passes", "cpu_s", "x_rt",
           "best_x_rt", "us/frame", "checksum", "file");
  int status = 0;
  for (const char* path : files) {
    std::vector<uint8_t> bytes;
    if (!LoadFile(path, &bytes)) {
      Say("cannot read %s: %s.", Quoted(path).c_str(), strerror(errno));
      status = 1;
      continue;
    }
    // An untimed first pass warms the caches and gives the reference samples.
    const Pass first = DecodeOnce(bytes);
    if (!first.created) {
      Say("out of memory");
      return 1;
    }
    double total = 0;
    double best = 0;
    long passes = 0;
    bool steady = true;
    // Both bounds have to be met. With the defaults and 0.8 s a pass, total goes 0.8, 1.6, 2.4 and
    // three passes run. A file without frames skips the loop, as repeating it would tell nothing.
    while (first.frames > 0 && (passes < minPasses || total < seconds)) {
      const Pass pass = DecodeOnce(bytes);
      if (!pass.created) {
        Say("out of memory");
        return 1;
      }
      // The enhancement's noise generator runs on from pass to pass, so enhanced samples
      // differ each time; their count may not.
      if (pass.frames != first.frames || pass.values != first.values) steady = false;
      if (!first.enhanced && pass.checksum != first.checksum) steady = false;
      if (passes == 0 || pass.cpuSeconds < best) best = pass.cpuSeconds;
      total += pass.cpuSeconds;
      ++passes;
    }
    // Frames, channels and sampling rate are divisors below, so a zero in one of them has to end
    // here.
    if (first.frames == 0 || first.info.channels <= 0 || first.info.sampleRate <= 0) {
      Say("%s: no frame decoded", Quoted(path).c_str());
      status = 1;
      continue;
    }
    // values counts each channel separately: 2304 values in stereo at 48000 Hz are 1152 sample
    // frames, or 0.024 s.
    const double audio = static_cast<double>(first.values) / first.info.channels /
                         static_cast<double>(first.info.sampleRate);
    // The clock may report 0 for a very short file; the factor is then printed as 0 instead of
    // dividing by zero.
    const double realtime = total > 0 ? audio * passes / total : 0;
    const double bestRealtime = best > 0 ? audio / best : 0;
    const double perFrame = 1e6 * total / (static_cast<double>(passes) * first.frames);
    printf("%8ld %9.3f %6ld %8.3f %9.1f %9.1f %9.2f %016llx  %s\n", first.frames, audio, passes,
           total, realtime, bestRealtime, perFrame, static_cast<unsigned long long>(first.checksum),
           path);
    if (first.lost && !quiet) Say("%s: %ld frames lost per pass", Quoted(path).c_str(), first.lost);
    if (first.enhanced && !quiet)
      Say("%s: Kelvo enhancement on; its noise differs from pass to pass", Quoted(path).c_str());
    if (!steady) {
      Say("%s: passes gave different samples", Quoted(path).c_str());
      status = 1;
    }
  }
  return status;
}
