// The actions of behaviour statements: take and release the line, play and record voice,
// speak text, wait, stop. Each returns an int; a result below 1 ends the run.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolin {

class Device;
class VariableTable;

// Runs one statement by its action name (compared without regard to case). The parameter is
// already expanded. Clears *stopRequest on entry; only "stop" sets it. An unknown action
// logs "<device>: Unknown function: <action> "<parameter>" <BHV>" and returns 0.
// "playback_wav" (the action editor's name for WAVE playback) runs as "playback".
int DispatchAction(Device* device, VariableTable* variables, bool* stopRequest, const std::string& action,
                   const std::string& parameter);

// ---- the steps of the record action, exposed for tests ----

// The parameter as a recording path: cut to 261 characters, '\' read as '/', the characters
// :*?"<>| of the file name (after the last '/') replaced by '_', and a "/COM<digit>" folder or
// file name written "/COM-<digit>". A path without '/' is only cut and normalised.
std::string RecordingPathFromParameter(const std::string& parameter);

// The path itself when no file of that name exists, else the first free "<stem> [n].<ext>"
// for n = 2, 3, ... (the extension is taken from the file name only, at most 31
// characters; a name without one gets " [n]" appended). "" when no free name is found.
std::string UniqueRecordingPath(const std::string& path);

// Creates the missing folders of the path's folder; true when the folder exists afterwards
// (or the path has no folder part).
bool CreateRecordingFolders(const std::string& path);

// The pause action from its start: waits up to parameter seconds while the call state
// (masked to 0x03BF) stays as baseState was; see the implementation for the results.
int PauseAction(Device* device, const std::string& parameter, uint32_t startTick, uint16_t baseState);

// The wait_rings action: waits until the line has rung as often as the parameter says (empty:
// the port's answer ring, "<port>_rings"); 0 when the caller gives up before.
int WaitRingsAction(Device* device, const std::string& parameter);

}  // namespace tarvolin
