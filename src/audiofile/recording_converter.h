// Re-encoding of finished recordings into the format the user chose ("Codec_Fmt", a
// WAVEFORMATEX record; by default GSM 6.10 at 11025 Hz, mono), through libsndfile.
//
// Each conversion runs on a thread of its own; one converter lock lets one run at a time,
// and a process-wide count of started, unfinished conversions lets the end of the program
// wait for them. The converted file is written under a temporary name beside the recording,
// flushed to disk and renamed over the recording, so a conversion cut short at any moment
// (even by a killed process) leaves the recording or its finished conversion, never neither.
// Lines in the program log begin with "Audio".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audiofile/wave_header.h"

namespace tarvolin {

// Sets the count to 0 (at start-up).
void InitRecordingConverter();

// Starts the conversion of a finished recording on a thread of its own. Returns false when
// conversions are turned off ("Wave_Disable_Converter" not 0) or the thread could not be
// started (logged).
bool StartConversion(const std::string& wavePath);

// Conversions started and not yet finished.
int RunningConversions();

// Waits until no conversion runs (the end of the program).
void WaitForConversions();

// Reads a stored record: 16 bytes for PCM (tag 1), else 18 plus its extra size; false when
// the bytes are too few.
bool ParseWaveFormatRecord(const std::vector<uint8_t>& bytes, WaveFormatRecord* record);

// The record of the default target: GSM 6.10, 1 channel, 11025 Hz, 2239 bytes per second,
// block align 65, 0 bits per sample, 2 extra bytes giving 320 samples per block.
std::vector<uint8_t> DefaultConversionFormat();
// Its display name.
extern const char* const kDefaultConversionFormatName;

// The chosen target format and its display name ("Codec_Fmt", "Codec_Name"), or the default
// when either cannot be read.
std::vector<uint8_t> GetChosenFormat(std::string* name);

// How libsndfile writes a target format: a WAVE file of this major and sub-format, rate and
// channel count.
struct SoundFileTarget {
  int format = 0;  // SF_FORMAT_WAV | sub-format
  int sample_rate = 0;
  int channels = 0;
};

// Maps a format record to libsndfile: PCM of 8, 16, 24 or 32 bits, IEEE float of 32 or 64
// bits, A-law, μ-law, IMA ADPCM, Microsoft ADPCM and GSM 6.10, with the record's rate and
// channels. libsndfile lays out the blocks of the compressed formats itself. false with a
// reason when libsndfile cannot write the format.
bool MapWaveFormat(const std::vector<uint8_t>& record, SoundFileTarget* target, std::string* reason);

// The result of a conversion from the lengths in whole seconds of the source and of the
// converted file and whether anything was converted: 0 when nothing was; when both lengths
// are at least 5 s, the converted length if it is at least 70 % of the source's, else 0;
// otherwise 1.
int ConversionResult(int sourceSeconds, int convertedSeconds, bool anythingConverted);

// Converts the recording source into a new file destination (which must not exist; it is
// created without following a symbolic link, and flushed to disk when complete) in the format
// of the record: the source's samples, mixed to mono, resampled to the target's rate and
// written to every channel of the target. Returns ConversionResult of the two files, or 0 when
// the source cannot be read, the format cannot be written or writing fails (each logged).
// A destination left by a failed conversion is the caller's to remove.
int ConvertRecording(const std::string& source, const std::string& destination,
                     const std::vector<uint8_t>& format);

// One whole conversion of a recording, as the converter thread runs it (without the lock):
// converts it into a temporary file beside it and, when the result exceeds "MinRecTime",
// replaces the recording by it (keeping the old one as "<name>_bak.<ext>" when
// "Wave_Keep_Backup" is above 0); otherwise removes the temporary file and leaves the
// recording as it was. Returns the conversion result.
int ConvertAndReplaceRecording(const std::string& wavePath);

}  // namespace tarvolin
