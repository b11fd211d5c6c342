// WAVE files: greetings are played from them and recordings are stored in them.
//
// The reader is tolerant: it finds the format and data chunks anywhere in the first
// 2048 bytes and plays the samples up to the end of the file, whatever the size fields say.
// Opened for playback it hands out 16-bit mono samples at the port's rate, widening 8-bit
// files and resampling files recorded at another rate.
//
// The writer stores 16-bit PCM recordings, or data in any format record it is given. Its
// header is valid at every moment: the RIFF and data sizes are rewritten after each write,
// so a recording cut off by a crash or a power loss still opens and plays up to its last
// stored block. Closing writes the final sizes once more.
//
// Every failure is written to the program log and returned as null or 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiofile/wave_header.h"
#include "platform/binary_file.h"

namespace tarvolin {

// One open WAVE file.
struct WaveFile {
  BinaryFile file;
  WaveFormatRecord format;
  uint32_t dataOffset = 0;  // file offset of the first sample byte
  uint32_t fileSize = 0;    // size of the file when it was opened for reading (bytes)
  uint32_t targetRate = 0;  // rate the reader delivers (samples/s); 0 = the file's own bytes
  char mode = 'R';          // 'R' reading, 'W' writing
  std::string name;         // the file name, for messages
  std::vector<int16_t> sourceBuffer;  // the reader's source block when it resamples
};

// Opens a file for reading after the header search; the reader delivers the file's own
// bytes (target rate 0). Null when the file cannot be opened, is empty, or has no header.
std::unique_ptr<WaveFile> OpenWaveForReading(const std::string& name);

// Opens a file for playback at sampleRate: it must be PCM, mono, at least 7200 samples/s
// and 8 or 16 bits per sample; the reader delivers 16-bit mono samples at sampleRate.
std::unique_ptr<WaveFile> OpenWaveForPlayback(const std::string& name, uint32_t sampleRate);

// Reads up to bytes into buffer and returns the bytes delivered: 0 at the end of the data,
// on an error, for a file open for writing, or when fewer than 2 bytes are asked for. With a
// target rate the bytes are 16-bit mono samples at that rate (never more than asked for).
uint32_t ReadWave(WaveFile* file, void* buffer, uint32_t bytes);

// Creates (or truncates) a file and writes its header for the format record. Null on failure.
std::unique_ptr<WaveFile> CreateWave(const std::string& name, const WaveFormatRecord& format);

// Creates a recording: 16-bit PCM, mono, sampleRate samples/s (a 44-byte header).
std::unique_ptr<WaveFile> CreateWaveForRecording(const std::string& name, uint32_t sampleRate);

// Appends bytes of data at the end of the file and brings the header's sizes up to date.
// Returns the bytes written (fewer on an error such as a full disk).
uint32_t WriteWave(WaveFile* file, const void* buffer, uint32_t bytes);

// Closes the file; a file open for writing gets its header's final sizes first. Returns
// false when the header or the file's last data could not be written. Null is ignored.
bool CloseWave(std::unique_ptr<WaveFile> file);

// The length of the data in whole seconds: (current file size - data offset) / average
// bytes per second (or bits x rate / 8 when that field is below 2). 0 for a file shorter
// than 18 bytes, without data, or with a rate below 2 bytes per second.
uint32_t WaveLengthSeconds(const WaveFile* file);

// Opens the file for reading, measures it (WaveLengthSeconds) and closes it: the length of
// a recording from its header and its size. 0 when it cannot be opened.
uint32_t MeasureWaveSeconds(const std::string& name);

// The file's format record.
const WaveFormatRecord& WaveFormatOf(const WaveFile& file);

// Moves the reading position to data offset + percent of the file size (percent taken as
// 0 to 100, rounded down to whole blocks), at most to the end of the file. False for a
// file open for writing or when the move fails.
bool SeekWavePercent(WaveFile* file, int percent);

// The reading position in percent of the file size (at most 100): 100 for a file open for
// writing, 0 for an empty file.
int WavePositionPercent(const WaveFile* file);

}  // namespace tarvolin
