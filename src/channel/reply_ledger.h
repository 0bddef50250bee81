// Telling one command's reply from another's. Every line the library sends (a command, a lone CR, '@')
// is answered by one prompt '>'; counting prompts against lines sent says which answers are still
// owed and which part of the received text belongs to which line. Pure functions, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::channel {

// How many prompts `received` holds.
int32_t CountPrompts(const char* received);

// Copies the `index`-th answer (0 = the first) of `received` into `segment`: the characters after the
// index-th prompt, up to and including the next one. False when `received` holds no such answer.
bool CopyAnswer(const char* received, int32_t index, char* segment, size_t size);

// True for an answer that is the bare prompt: nothing but line breaks (and the other characters a
// reply text leaves out) before the '>'. The controller answers an empty line with it.
bool IsBarePrompt(const char* answer);

// After the retry (the command, a CR, the command again: three lines), `received` holds `prompts`
// answers in the order the controller sent them. Returns the index of the answer that is the command's
// own, or -1 when that cannot be told. `commandIsBare`: the command is itself an empty line, so any
// answer is its own.
//   3 answers: nothing was lost, the first answers the first line.
//   2 answers: one line went unanswered. The CR's answer is bare, so a non-bare answer is the
//              command's; two bare answers mean the same either way.
//   1 answer:  the command's only when it is not bare (a bare one may be the CR's).
int32_t ChooseRetryAnswer(const char* received, int32_t prompts, bool commandIsBare);

}  // namespace kel::channel
