// The buffered log writer: lines collect in a page that a background thread writes out.
//
// The writer thread is "Kuvo-Logwriter".
#include "KLogQueue.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kuvo-base.h"

static struct timespec __KLQNow()
{
  struct timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  return Now;
}

KLogQueue::KLogQueue(FILE *Stream) : FilePointer(Stream)
{
  Buffer = static_cast<char *>(malloc(BufferPageSize));
  if (Buffer == nullptr)
    BufferPageSize = 0; // every line then goes straight to the stream
  LastWriteTime = __KLQNow();
}

KLogQueue::~KLogQueue()
{
  Closing.store(true);
  {
    std::lock_guard<std::mutex> Lock(BufferMutex);
    LazyWriteSignal.notify_all();
  }
  if (HasThread)
    pthread_join(LazyWriteThread, nullptr);
  {
    std::lock_guard<std::mutex> Lock(BufferMutex);
    WriteLocked();
  }
  free(Buffer);
}

void KLogQueue::PrintMessageToQueue(const char *Message, int Size)
{
  if (Message == nullptr || Size <= 0 || Closing.load(std::memory_order_relaxed))
    return;
  if (!IsBuffered.load(std::memory_order_acquire)) {
    FILE *Fp = FilePointer.load();
    if (Fp != nullptr)
      fwrite(Message, 1, Size, Fp);
    return;
  }
  std::lock_guard<std::mutex> Lock(BufferMutex);
  FILE *Fp = FilePointer.load();
  if (Fp == nullptr)
    return; // the file is changing: the line is dropped
  if (Size > BufferPageSize) {
    // Written after what the page holds, so the order of lines is kept.
    WriteLocked();
    fwrite(Message, 1, Size, Fp);
    fflush(Fp);
    return;
  }
  if (Size > BufferPageSize - BufferBytesUsed)
    WriteLocked();
  memcpy(Buffer + BufferBytesUsed, Message, Size);
  BufferBytesUsed += Size;
  BufferDirty = true;
}

void KLogQueue::WriteLocked()
{
  FILE *Fp = FilePointer.load();
  if (!BufferDirty || Fp == nullptr)
    return;
  fwrite(Buffer, 1, BufferBytesUsed, Fp);
  fflush(Fp); // a stream with its own buffering still gets the page now
  BufferDirty = false;
  BufferBytesUsed = 0;
  LastWriteTime = __KLQNow();
}

void KLogQueue::WriteBufferToDisk()
{
  WriteLocked();
}

bool KLogQueue::WriteBufferIfStale(time_t NowSec)
{
  std::lock_guard<std::mutex> Lock(BufferMutex);
  if (!BufferDirty || NowSec <= LastWriteTime.tv_sec + 1)
    return false;
  WriteLocked();
  return true;
}

void KLogQueue::FlushQueueToDisk()
{
  auto Deadline = std::chrono::system_clock::now() + std::chrono::seconds(2);
  bool TimedOut;
  {
    std::unique_lock<std::mutex> Lock(BufferMutex);
    // The predicate keeps a wake-up sent before the wait began from being lost.
    TimedOut = !LazyWriteSignal.wait_until(Lock, Deadline, [this] { return Closing.load(); });
  }
  if (TimedOut)
    WriteBufferIfStale(std::chrono::system_clock::to_time_t(Deadline));
}

void KLogQueue::ChangingLogFile()
{
  std::lock_guard<std::mutex> Lock(BufferMutex);
  WriteLocked();
  FilePointer.store(nullptr);
}

void KLogQueue::SetNewLogFile(FILE *Stream)
{
  std::lock_guard<std::mutex> Lock(BufferMutex);
  if (FilePointer.load() != Stream)
    WriteLocked(); // lines queued for the previous stream belong there
  FilePointer.store(Stream);
}

void *KLogQueue::LazyWriteWatchdog(void *Self)
{
  KLogQueue *Q = static_cast<KLogQueue *>(Self);
  while (!Q->Closing.load())
    Q->FlushQueueToDisk();
  return nullptr;
}

int KLogQueue::StartBuffering(int *ErrNo)
{
  if (HasThread)
    return SUCCESS;
  if (BufferPageSize == 0)
    return FAILURE; // no page: lines keep going straight to the stream
  IsBuffered.store(true, std::memory_order_release);
  int RC = pthread_create(&LazyWriteThread, nullptr, &KLogQueue::LazyWriteWatchdog, this);
  if (RC != 0) {
    // Without the thread a quiet log would keep its last lines in the page: stay unbuffered.
    {
      std::lock_guard<std::mutex> Lock(BufferMutex);
      IsBuffered.store(false, std::memory_order_release);
      WriteLocked();
    }
    fprintf(stderr, "Unable to create logging thread, error = %d.\n", RC);
    if (ErrNo != nullptr)
      *ErrNo = RC;
    return FAILURE;
  }
  pthread_setname_np(LazyWriteThread, "Kuvo-Logwriter");
  HasThread = true;
  return SUCCESS;
}

int KLogQueue::GetBytesQueued()
{
  std::lock_guard<std::mutex> Lock(BufferMutex);
  return BufferBytesUsed;
}

struct timespec KLogQueue::GetLastWriteTime()
{
  std::lock_guard<std::mutex> Lock(BufferMutex);
  return LastWriteTime;
}
