#include "voice/voice_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/threads.h"
#include "voice/codec_registry.h"
#include "voice/tone_detector.h"
#include "voice/voice_activity.h"

namespace tarvolin {

namespace {

constexpr uint32_t kLargestPcmBlock = 320;  // bytes of PCM in the largest codec block (GSM)
constexpr int kPaceWaitMs = 20;             // longest wait between checks while ahead of the line
constexpr uint32_t kPaceSlackMs = 2;        // what is left of a wait is not waited for
constexpr uint32_t kLeadShrinkMs = 10;      // the lead shrinks by this much ...
constexpr uint32_t kLeadShrinkEveryMs = 1000;  // ... after each such time of on-time writes
constexpr int kRecordSliceMs = 250;         // longest wait for one piece of a recording
constexpr uint32_t kDefaultMaxRecordSeconds = 300;  // "MaxRecTime": a caller who keeps talking
// A recording that hears no voice for this long reports silence: the caller has gone, and the
// line carries only noise (a modem that reports nothing, a line that is not quiet).
constexpr uint64_t kNoVoiceLimitMs = 8000;

// PCM bytes per playback slice: whole GSM blocks, about 20 ms of audio (one block of 160
// samples at 8000 Hz; 14 to 22 ms at the other rates).
uint32_t SliceBytes(int sampleRate) {
  const uint32_t blocks = static_cast<uint32_t>(std::max(1, (sampleRate + 4000) / 8000));
  return blocks * kLargestPcmBlock;
}

// The text of the last system error for a failed open, or a general one.
std::string OpenErrorText(int error) {
  if (error != 0) return std::strerror(error);
  return "not a usable WAVE file";
}

bool Stopped(const VoicePort* port) { return !KeepRunning() || port->VoiceBreakCount() != 0; }

// The buffers (size bytes and a little room) and the codec of a stream: an encoder for
// playback, a decoder for a recording. Logs and returns false when either cannot be had.
// The buffers are not filled: every byte is written before it is read, and a recording that
// takes a few hundred bytes at a time then keeps only those pages of its 2 x 64 kB resident.
bool PrepareStream(VoicePort* port, bool playback, uint32_t size, std::unique_ptr<uint8_t[]>* input,
                   std::unique_ptr<uint8_t[]>* output, VoiceCodecPtr* codec) {
  const char* name = port->VoicePortName();
  try {
    *input = std::make_unique_for_overwrite<uint8_t[]>(size + 4);
    *output = std::make_unique_for_overwrite<uint8_t[]>(size + 4);
  } catch (const std::bad_alloc&) {
    Log("%s: could not %s file: out of memory (0x%X,0x%X,%u)", name, playback ? "playback" : "record", 0u, 0u,
        size);
    return false;
  }
  *codec = MakeVoiceCodec(port->VoiceCodecName(), playback);
  if (!*codec) {
    Log("%s: could not create codec \"%s\"", name, port->VoiceCodecName());
    return false;
  }
  return true;
}

}  // namespace

uint32_t VoiceChunkBytes(int sampleRate) { return 8u * static_cast<uint32_t>(std::max(sampleRate, 0)); }

int PlayVoiceFile(VoicePort* port, const char* fileName) {
  if (!port || !fileName) return 0;
  const char* name = port->VoicePortName();
  const int rate = port->VoiceSampleRate();
  port->ClearVoiceBreak();

  const uint32_t size = VoiceChunkBytes(rate);
  std::unique_ptr<uint8_t[]> input, output;
  VoiceCodecPtr codec;
  if (!PrepareStream(port, true, size, &input, &output, &codec)) return 0;
  errno = 0;
  std::unique_ptr<WaveFile> file = OpenWaveForPlayback(fileName, static_cast<uint32_t>(rate));
  if (!file) {
    Log("%s: %s (%s)", name, OpenErrorText(errno).c_str(), fileName);
    return 0;
  }
  Log("%s: playing back \"%s\"", name, fileName);

  int result = 1;
  bool stopped = false;
  const uint32_t slice = SliceBytes(rate);
  uint64_t samplesWritten = 0;  // audio handed to the line
  uint32_t start = 0;           // tick at which the line began to play it (moved on by a gap)
  bool started = false;
  bool filled = false;               // the line held the whole lead once
  uint32_t lead = kPlaybackLeadMs;   // ms of audio kept queued ahead of the line
  uint32_t onTimeSince = 0;          // tick of the last change of the lead
  bool woke = false;                 // the stream waited for the line since its last write

  // The audio the line still has to play (ms): negative when the line has run dry.
  auto queuedMs = [&]() -> int64_t {
    return static_cast<int64_t>(samplesWritten * 1000 / static_cast<uint64_t>(rate)) -
           static_cast<int64_t>(static_cast<uint32_t>(TickCount() - start));
  };
  // At the first write after a wait, on a line that was filled: a thread that woke so late
  // that less than half the lead was left (a busy machine) keeps a longer lead from now on,
  // by what was missing, up to kPlaybackLeadMaxMs; on-time writes let it sink back to
  // kPlaybackLeadMs.
  auto keepUp = [&](int64_t queued) {
    const uint32_t now = TickCount();
    if (queued < static_cast<int64_t>(lead / 2)) {
      const uint32_t missing = lead - static_cast<uint32_t>(std::max<int64_t>(queued, 0));
      lead = std::min(kPlaybackLeadMaxMs, lead + missing);
      onTimeSince = now;
    } else if (lead > kPlaybackLeadMs && now - onTimeSince >= kLeadShrinkEveryMs) {
      lead = std::max(kPlaybackLeadMs, lead - kLeadShrinkMs);
      onTimeSince = now;
    }
  };
  // Waits while the line has more than the lead of audio queued, reading what arrives (keys
  // and other codes go to the line, which may stop the stream). False when the stream is to
  // end.
  auto pace = [&]() {
    bool ranOut = false;  // the last wait ended without input
    for (;;) {
      if (Stopped(port)) return false;
      if (!started) return true;
      const int64_t queued = queuedMs();
      // A wait that ran out is not followed by another of a millisecond or two, which the
      // clock's rounding would otherwise ask for.
      if (queued <= static_cast<int64_t>(lead + (ranOut ? kPaceSlackMs : 0))) {
        // A line that ran dry plays the next audio from now: the reckoning starts again there.
        if (queued < 0) start += static_cast<uint32_t>(-queued);
        if (woke && filled) keepUp(queued);
        woke = false;
        return true;
      }
      filled = true;
      woke = true;
      const int64_t ahead = queued - static_cast<int64_t>(lead);
      ranOut = !port->WaitInput(static_cast<int>(std::min<int64_t>(ahead, kPaceWaitMs)));
      if (!ranOut) port->ReadArrived(output.get(), size);
    }
  };
  // Writes produced bytes; false (and result 0) when the port did not take them.
  auto write = [&](uint32_t produced) {
    if (produced == 0) return true;
    if (!started) {
      started = true;
      start = TickCount();
    }
    if (port->WriteVoice(output.get(), produced) < produced) {
      result = 0;
      return false;
    }
    return true;
  };

  uint32_t carry = 0;  // PCM bytes the codec left unconsumed, at the start of input
  for (;;) {
    const uint32_t got = ReadWave(file.get(), input.get() + carry, size - carry);
    if (got == 0) break;
    if (Stopped(port)) {
      stopped = true;
      break;
    }
    const uint32_t available = carry + got;
    uint32_t offset = 0;
    while (offset < available) {
      if (!pace()) {
        stopped = true;
        break;
      }
      uint32_t in = std::min(slice, available - offset);
      uint32_t out = size;
      const int r = EncodeVoice(codec.get(), input.get() + offset, &in, output.get(), &out);
      if (r < 1) {
        result = 0;
        break;
      }
      if (in == 0 && out == 0) {
        // Less than one codec block: it waits for the next read.
        if (available - offset < kLargestPcmBlock) break;
        result = 0;
        break;
      }
      samplesWritten += in / 2;
      if (!write(out)) break;
      offset += in;
    }
    if (stopped || result == 0) break;
    carry = available - offset;
    if (carry > 0) std::memmove(input.get(), input.get() + offset, carry);
  }

  if (!stopped && result == 1) {
    // The end of the file: a rest below one block is completed with silence, and the codes
    // the encoder still holds are written.
    if (carry >= 2) {
      std::fill(input.get() + carry, input.get() + kLargestPcmBlock, 0);
      uint32_t in = kLargestPcmBlock;
      uint32_t out = size;
      if (EncodeVoice(codec.get(), input.get(), &in, output.get(), &out) >= 1) write(out);
    }
    uint32_t out = size;
    if (result == 1 && FlushVoiceEncoder(codec.get(), output.get(), &out) >= 1) write(out);
  }

  CloseWave(std::move(file));
  Log("%s: playing back finished \"%s\"", name, fileName);
  return result;
}

uint32_t RecordVoiceFile(VoicePort* port, const char* fileName) {
  if (!port || !fileName) return 0;
  const char* name = port->VoicePortName();
  const int rate = port->VoiceSampleRate();
  port->ClearVoiceBreak();

  const uint32_t size = VoiceChunkBytes(rate);
  std::unique_ptr<uint8_t[]> input, output;
  VoiceCodecPtr codec;
  if (!PrepareStream(port, false, size, &input, &output, &codec)) return 0;
  errno = 0;
  std::unique_ptr<WaveFile> file = CreateWaveForRecording(fileName, static_cast<uint32_t>(rate));
  if (!file) {
    Log("%s: %s (%s)", name, OpenErrorText(errno).c_str(), fileName);
    return 0;
  }
  Log("%s: recording \"%s\"", name, fileName);

  ToneDetector* detector = port->VoiceToneDetector();
  bool writeFailed = false;
  // A caller who keeps talking (or a line that never falls silent) is recorded for at most
  // "MaxRecTime" seconds (0: no limit).
  const uint64_t maxSamples =
      static_cast<uint64_t>(GetDword("MaxRecTime", kDefaultMaxRecordSeconds)) * static_cast<uint64_t>(rate);
  uint64_t samples = 0;
  bool limitReached = false;
  VoiceActivity voice(rate);
  bool silenceReported = false;
  // The line's sound is taken in pieces of at most kRecordSliceMs, so that the tone detector
  // hears a busy or dial tone while it is still fresh (a hang-up is confirmed from it); only
  // kRecordSilenceTimeoutMs without any data ends the recording.
  auto readChunk = [&]() -> size_t {
    const uint32_t from = TickCount();
    for (;;) {
      const uint32_t asked = TickCount();
      const size_t n = port->ReadVoiceData(input.get(), size, kRecordSliceMs);
      if (n > 0 || Stopped(port)) return n;
      // A read that gave up before its time (the port hung up) has nothing more to wait for.
      if (TickCount() - asked < static_cast<uint32_t>(kRecordSliceMs / 2)) return 0;
      if (TickCount() - from >= static_cast<uint32_t>(kRecordSilenceTimeoutMs)) return 0;
    }
  };
  size_t chunk = readChunk();
  while (chunk > 0) {
    // A read ends as soon as a stop is asked for, so the chunk in hand (up to the read's
    // time-out of audio) came before the stop: it is kept, and the recording ends after it.
    const bool stopped = Stopped(port);
    // The decoder keeps what does not fill a sample; input left over because the output was
    // full is offered again, so no byte of the chunk is lost.
    size_t offset = 0;
    while (offset < chunk) {
      uint32_t in = static_cast<uint32_t>(chunk - offset);
      uint32_t out = size;
      const int r = DecodeVoice(codec.get(), input.get() + offset, &in, output.get(), &out);
      if (r < 1 || (in == 0 && out == 0)) {
        Log("%s: codec: %d, %lu=>%lu", name, r, static_cast<unsigned long>(in), static_cast<unsigned long>(out));
        break;
      }
      if (out > 0 && maxSamples && samples + out / 2 > maxSamples) {
        out = static_cast<uint32_t>((maxSamples - samples) * 2);
        limitReached = true;
      }
      if (out > 0) {
        samples += out / 2;
        if (WriteWave(file.get(), output.get(), out) < out && !writeFailed) {
          writeFailed = true;
          Log("%s: could not write the recording \"%s\"", name, fileName);
        }
        if (detector) {
          detector->Analyse(output.get(), out);
          voice.Feed(reinterpret_cast<const int16_t*>(output.get()), out / 2);
          if (!silenceReported && voice.SamplesSinceVoice() * 1000 / static_cast<uint64_t>(rate) >= kNoVoiceLimitMs) {
            Log("%s: no voice for %llu s", name, static_cast<unsigned long long>(kNoVoiceLimitMs / 1000));
            silenceReported = true;
            detector->ReportSilence();
          }
        }
      }
      offset += in;
      if (limitReached) break;
    }
    if (limitReached) {
      Log("%s: the recording reached its longest length (%llu s, \"MaxRecTime\")", name,
          static_cast<unsigned long long>(maxSamples / static_cast<uint64_t>(rate)));
      break;
    }
    if (stopped) break;
    chunk = readChunk();
  }

  const uint32_t seconds = WaveLengthSeconds(file.get());
  CloseWave(std::move(file));
  Log("%s: recording finished \"%s\"", name, fileName);
  return seconds;
}

}  // namespace tarvolin
