// A start-up library that answers with the two numbers in the file "answers" of the current folder.

#include <norvalib/norvalib.h>

#include <cstdio>

namespace {

uint32_t Answer(int which) {
  unsigned answers[2] = {};
  std::FILE* file = std::fopen("answers", "r");
  const int found = std::fscanf(file, "%u %u", &answers[0], &answers[1]);
  std::fclose(file);
  return which < found ? answers[which] : 0;
}

}  // namespace

extern "C" NORVALIB_API DLL_Synchronize() { return Answer(0); }

/// Gives the request's first four words as the running version.
extern "C" NORVALIB_API DLL_RequestTransfer(const uint32_t* request, uint32_t* response) {
  for (int word = 0; word < 4; ++word) response[3 + word] = request[word];
  return Answer(1);
}
