// SPDX-License-Identifier: MIT
// Telling one command's reply from another's. Every line the library sends (a command, a lone CR,
// '@') is answered by one prompt '>'; counting prompts against lines sent says which answers are
// still owed and which part of the received text belongs to which line. Pure functions, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::channel {

// How many prompts `received` holds.
int32_t CountPrompts(const char* received);

// Copies the `index`-th answer (0 = the first) of `received` into `segment`: the characters after
// the index-th prompt, up to and including the next one. False when `received` holds no such
// answer.
bool CopyAnswer(const char* received, int32_t index, char* segment, size_t size);

// True for an answer that is the bare prompt: nothing but line breaks (and the other characters a
// reply text leaves out) before the '>'. The controller answers an empty line with it.
bool IsBarePrompt(const char* answer);

// After the retry (the command, a CR, the command again: three lines), `received` holds `prompts`
// answers in the order the controller sent them. Returns the index of the answer that is the
// command's own, or -1 when that cannot be told. The CR's answer is a bare prompt, so the first
// answer that is not bare is the command's. When every answer is bare, the command's own answer is
// bare too only if all three lines were answered (or the command is itself an empty line,
// `commandIsBare`); with fewer, the command's answers may be the ones lost.
int32_t ChooseRetryAnswer(const char* received, int32_t prompts, bool commandIsBare);

}  // namespace kel::channel
