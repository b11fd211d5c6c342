// The bodies of the fuzz harnesses: one function per reader of outside input, fed with raw
// bytes. The libFuzzer programs in this folder call them, and so do the regression tests of
// the normal build, which replay the inputs that once made a reader fail.
//
// A body returns 0. A fault shows as a sanitizer report, or as an abort where a body checks a
// property the reader promises (a text read from a file and from memory alike, a stream
// decoded in pieces and at once alike, a written value read back).
//
// Every body works in a private scratch folder made on first use; it also points
// TARVOLIN_HOME there, so the settings store, the data folder and the program log of the
// process are throwaway ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin::fuzz {

// DLE-shielded modem bytes through the event decoder and the text-line translation.
int FuzzModemEvents(const uint8_t* data, size_t size);
// A command line and a modem reply through the reply matching and command helpers.
int FuzzModemReply(const uint8_t* data, size_t size);
// A modem command set file: sections, command lines, scoring lines, options.
int FuzzCommandSet(const uint8_t* data, size_t size);
// A behaviour file with call values: sections, statements, template expansion.
int FuzzBehaviour(const uint8_t* data, size_t size);
// A delimited text file read as the caller log and as the phone book.
int FuzzDelimited(const uint8_t* data, size_t size);
// The phone-number format file and numbers formatted by it.
int FuzzPhoneNumberFormat(const uint8_t* data, size_t size);
// A WAVE file: header search, format record, reading for playback.
int FuzzWave(const uint8_t* data, size_t size);
// Modem voice data through the decoder of every codec.
int FuzzCodecs(const uint8_t* data, size_t size);
// Rows of the settings store read back through their readers.
int FuzzSettings(const uint8_t* data, size_t size);
// Raw HTTP requests to a running web view, logged in or not.
int FuzzWebRequest(const uint8_t* data, size_t size);
// Form bodies sent by a logged-in browser to the API calls that change settings and lists.
int FuzzSettingsApi(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // the harness name: fuzz_<name>
  int (*run)(const uint8_t* data, size_t size);
};
// Every target above, by harness name.
const std::vector<FuzzTarget>& FuzzTargets();

// The scratch folder of the process (ends in '/'); made, and TARVOLIN_HOME set, on first use.
const std::string& ScratchFolder();

}  // namespace tarvolin::fuzz
