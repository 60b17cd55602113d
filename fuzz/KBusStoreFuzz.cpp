// Fuzz target of the reliable message store's files: the input holds the metadata file, then
// a line "--", then one data file ("@DIR@" in the metadata stands for the store's directory,
// whose path differs from run to run). The files are put in an empty store directory, the
// store is opened as the daemon opens it after a restart, every message is read, one more is
// stored and read back, and the store is closed, which writes its metadata. Each input
// starts from an empty directory.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "msg_pstore.h"

namespace {

std::string Dir; // the store's directory, emptied for each input

void Put(const std::string &Path, const std::string &Text)
{
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  Out.close();
  chmod(Path.c_str(), 0600);
}

// Reads every message after After, in batches of Limit; how many were read.
size_t ReadAll(kwm_rmd::msg_pstore &S, uint32_t Limit, uint64_t After, uint64_t *Last = nullptr)
{
  size_t N = 0;
  for (int Batch = 0; Batch < 256; Batch++) {
    auto Q = S.read_messages(Limit, After);
    if (Q.empty())
      break;
    KFUZZ_CHECK(Q.size() <= Limit, "a batch of %zu for a limit of %u", Q.size(), Limit);
    for (const kwm_rmd::shandle &M : Q) {
      KFUZZ_CHECK(M->id() > After, "message %llu read after %llu",
                  static_cast<unsigned long long>(M->id()),
                  static_cast<unsigned long long>(After));
      After = M->id();
    }
    N += Q.size();
  }
  if (Last != nullptr)
    *Last = After;
  return N;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  Dir = kfuzz::PrivateDir("kbus-store-fuzz") + "/store";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size > 1 << 16)
    return 0;
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  std::string Meta, File;
  kfuzz::SplitReports(Text, false, &Meta, &File);
  for (size_t At = 0; (At = Meta.find("@DIR@", At)) != std::string::npos; At += Dir.size())
    Meta.replace(At, 5, Dir);

  std::error_code EC;
  std::filesystem::remove_all(Dir, EC);
  KFUZZ_CHECK(mkdir(Dir.c_str(), 0700) == 0, "the store directory %s", Dir.c_str());
  Put(Dir + "/" + kwm_rmd::msg_pstore::PSTORE_FILE_NAME_META, Meta);
  Put(Dir + "/kwm_rmd_aaaaaa.ps", File);
  {
    kwm_rmd::msg_pstore S(Dir, 4096, 1 << 20);
    if (S.open_store() == 0) {
      uint64_t Read = 0;
      ReadAll(S, 7, 0, &Read);
      // The next message's id lies above everything stored, as the sender's ids rise.
      uint64_t Id = std::max(Read, S.newest_id());
      for (const auto &F : S.file_ids())
        Id = std::max(Id, F.first);
      Id++;
      if (S.store_message(kwm_rmd::message(Id, "{\"messageId\":\"" +
                                                              std::to_string(Id) + "\"}")) > 0)
        KFUZZ_CHECK(ReadAll(S, 1000, Id - 1) == 1, "the stored message %llu reads back",
                    static_cast<unsigned long long>(Id));
      S.drop_handled(Id / 2);
    }
  }
  std::filesystem::remove_all(Dir, EC);
  return 0;
}
