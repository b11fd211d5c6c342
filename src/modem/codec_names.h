// Codec names of the modem command sets: a stand-in for the voice codec registry until it is
// part of this build (same names and results).
#pragma once

namespace tarvolin {

// The codec id of a name (0 when no codec name is contained in it).
int CodecIdFromName(const char* name);
// Bits per sample of a codec for the "{vbs}" placeholder (30 for Zyxel3N, 0 for GSM, GSMH
// and unknown names).
int CodecBitsPerSample(const char* name);

}  // namespace tarvolin
