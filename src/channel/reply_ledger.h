// SPDX-License-Identifier: MIT
// Telling which of a transaction's answers is the command's own. Pure functions, no I/O.
#pragma once
#include <cstdint>

namespace kel::channel {

// True for an answer that is the bare prompt: nothing but line breaks (and the other characters a
// reply text leaves out) before the '>'. The controller answers an empty line with it.
bool IsBarePrompt(const char* answer);

// After the retry (the command, a CR, maybe the command again), `answered[i]` tells that line i has
// its answer and `bare[i]` that the answer is a bare prompt. Returns the index of the answer that
// is the command's own, or -1 while that cannot be told. The CR's answer is bare, so the first
// answer that is not bare is the command's. Bare answers alone are the command's only when two of
// its lines were answered (one of them is the command's) or the command is itself an empty line
// (`commandIsBare`): one bare answer may be the CR's.
int32_t CommandsOwnAnswer(const bool answered[3], const bool bare[3], bool commandIsBare);

}  // namespace kel::channel
