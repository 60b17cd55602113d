// Replays fuzz inputs without libFuzzer: every file named on the command line, and every
// regular file inside each directory named there, goes once through LLVMFuzzerTestOneInput,
// in name order so that a run is the same every time. A crash, a sanitizer report or an
// abort in the target fails the run; otherwise it prints how many inputs ran and exits 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *ArgC, char ***ArgV);

int main(int ArgC, char **ArgV)
{
  if (LLVMFuzzerInitialize != nullptr)
    LLVMFuzzerInitialize(&ArgC, &ArgV);

  namespace fs = std::filesystem;
  std::vector<fs::path> Inputs;
  for (int I = 1; I < ArgC; I++) {
    std::error_code EC;
    fs::path P(ArgV[I]);
    if (fs::is_directory(P, EC)) {
      for (const fs::directory_entry &D : fs::directory_iterator(P, EC))
        if (D.is_regular_file())
          Inputs.push_back(D.path());
    } else if (fs::is_regular_file(P, EC)) {
      Inputs.push_back(P);
    } else {
      fprintf(stderr, "replay: cannot read '%s'\n", ArgV[I]);
      return 1;
    }
  }
  std::sort(Inputs.begin(), Inputs.end());
  if (Inputs.empty()) {
    fprintf(stderr, "replay: no inputs\n");
    return 1;
  }

  for (const fs::path &P : Inputs) {
    std::ifstream F(P, std::ios::binary);
    if (!F) {
      fprintf(stderr, "replay: cannot open '%s'\n", P.c_str());
      return 1;
    }
    std::vector<uint8_t> Data((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    fprintf(stderr, "replay: %s (%zu bytes)\n", P.c_str(), Data.size());
    LLVMFuzzerTestOneInput(Data.data(), Data.size());
  }
  printf("replay: %zu inputs ran\n", Inputs.size());
  return 0;
}
