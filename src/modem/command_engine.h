// The command engine: sends a command and checks the modem's reply, runs command lines and
// command sections, and detects the modem type by scoring every command set on the modem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

struct ModemPort;

constexpr int kCommandPasses = 5;           // reply reads per command
constexpr int kCommandReplyTimeoutMs = 2000;  // each waits this long for the first byte

// What a received text says about a command, searched backwards from the last position where
// the expected reply fits: the expected reply (without regard to case) at a position wins,
// "ERROR" at a position fails the command; kNone when neither is found.
enum class ReplyMatch { kNone, kExpected, kError };
ReplyMatch MatchReply(const char* received, size_t length, const std::string& expected);

// Whether a line is a final result code (OK, ERROR, CONNECT, VCON, NO CARRIER, BUSY,
// NO DIALTONE, NO ANSWER, or their numeric forms), and whether any line of a text is one.
bool IsFinalResult(std::string_view line);
bool HoldsFinalResult(const char* text, size_t length);

// Where the first final result line of a text ends: the position after its line end (CR, LF
// or CR LF), std::string::npos while no final result line is complete. *line receives the
// line without its blanks when it is given.
size_t FinalResultEnd(const char* text, size_t length, std::string_view* line = nullptr);

// Whether a final result line opens a voice stream ("CONNECT", "CONNECT <rate>", "VCON"):
// what the modem sends behind it is voice data.
bool OpensVoiceStream(std::string_view line);

// The voice format to select from a modem's "+VSM=?" list (lines of id, "name", bits per
// sample, ..., (rates)): the first that carries the codec at the sample rate, else the
// first 8-bit linear format of the other sign for an 8-bit linear codec. A list without
// format lines gives the standard ids (0 signed, 1 unsigned PCM, 4 u-law, 5 A-law). Returns
// the id (-1 when none fits) and the codec it carries in *codec.
int ChooseVoiceMethod(const std::string& list, const std::string& codecName, int sampleRate,
                      std::string* codec);

// The reply after the echo of the command: leading blanks of both are skipped; when the reply
// begins with the whole command, the command and the blanks after it are removed. When
// nothing would remain, the whole reply is the result.
std::string StripEcho(const std::string& command, const std::string& reply);

// Sends a command text and waits for the expected reply (or "ERROR"), then for the rest of
// the reply up to its final result code. What the modem sent before the command (the rest of
// an earlier reply, events) is read first: its events are reported, the rest dropped. A
// command with DLE bytes that ends a voice stream succeeds on the modem's DLE ETX when no
// result code follows it. Returns the length of
// the reply (after the echo) stored in *reply, 0 when nothing came back or the write failed.
size_t SendCommand(ModemPort* port, const std::string& command, const std::string& expected,
                   std::string* reply);

// Sends one command line ("command = reply"); 1 when the reply holds the expected text.
int RunCommandLine(ModemPort* port, const std::string& line);

// Runs the command lines in order; 0 when the port or the list is missing or a line fails,
// 1 otherwise (an empty list succeeds).
int RunCommandSection(ModemPort* port, const std::vector<std::string>* lines);

// The score of a command set file on the modem: the summed weights of its "Identifier" lines
// up to the first that fails (0 without that section).
int RankModemType(ModemPort* port, const std::string& path);

// Scores every "*.mdm" beside the program, then in the data directory (each folder in name
// order); the first file with the highest score wins. Returns the best score (0 when none
// scored) and its type name (file name without extension) in *typeName.
int DetectModemType(ModemPort* port, std::string* typeName);
// The same; *summary (may be null) tells what was found in words ("V.253 voice modem found:
// Conexant, 8-bit PCM at 8000 Hz (command set "V253")"), "" when nothing fits.
int DetectModemType(ModemPort* port, std::string* typeName, std::string* summary);

}  // namespace tarvolin
