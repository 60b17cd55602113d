// The buffered log writer. The log hands every finished line to one KLogQueue. Until
// buffering is switched on the writer writes each line straight to the stream; afterwards
// lines collect in a 64 KiB page that is written out when it would overflow, when a line is
// larger than the page, when the log file changes, when the writer is destroyed, and
// otherwise by the background thread "Kuvo-Logwriter" about two seconds after the last write.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#define KLOGQUEUE_PAGE 65536 // bytes of the page

class KLogQueue {
 public:
  // An unbuffered writer on Stream (borrowed; may be null). Starts no thread.
  explicit KLogQueue(FILE *Stream);
  // Stops the thread, writes what the page holds, frees the page.
  ~KLogQueue();
  KLogQueue(const KLogQueue &) = delete;
  KLogQueue &operator=(const KLogQueue &) = delete;

  // Writes or queues one line of Size bytes (ending in its line feed); lines are never
  // split. Ignored for a null line, Size <= 0, no stream, or while closing. Any thread.
  // N.B. unbuffered, the line is written without the page lock: the caller keeps the
  // stream open meanwhile (the log holds KLogMutex shared).
  void PrintMessageToQueue(const char *Message, int Size);
  // Writes the page out when it is dirty and a stream is set; then flushes the stream.
  // The caller holds BufferMutex or is the only user.
  void WriteBufferToDisk();
  // One pass of the background thread: waits up to two seconds for the closing signal; on
  // time-out writes the page when it is stale (WriteBufferIfStale with the deadline).
  void FlushQueueToDisk();
  // Under the lock: writes the page when it is dirty and the last write happened more than
  // one whole second before NowSec (epoch seconds). TRUE when it wrote.
  bool WriteBufferIfStale(time_t NowSec);
  // Under the lock: writes the page to the current stream, then forgets the stream; lines
  // handed over until SetNewLogFile are dropped.
  void ChangingLogFile();
  // Under the lock: takes Stream (borrowed) as the stream; a page still held for a previous
  // stream is written there first.
  void SetNewLogFile(FILE *Stream);
  // Switches buffering on and starts the background thread named "Kuvo-Logwriter".
  // SUCCESS; FAILURE when the thread cannot be created (the error is written to standard
  // error and ErrNo, when not null, receives it): the writer then stays unbuffered.
  int StartBuffering(int *ErrNo = nullptr);

  bool GetIsBuffered() const { return IsBuffered.load(std::memory_order_acquire); }
  int GetBytesQueued();         // bytes in the page; takes the lock
  struct timespec GetLastWriteTime(); // takes the lock

 private:
  static void *LazyWriteWatchdog(void *Self); // the thread body
  void WriteLocked();                         // WriteBufferToDisk; BufferMutex held

  std::atomic<bool> IsBuffered{false}; // false until StartBuffering: lines bypass the page
  std::atomic<FILE *> FilePointer;     // borrowed stream; null while the file changes; set under BufferMutex
  char *Buffer;                        // owned page of BufferPageSize bytes
  int BufferPageSize = KLOGQUEUE_PAGE;
  std::atomic<bool> Closing{false};    // set by the destructor; ends the thread
  struct timespec LastWriteTime;       // real-time clock of the last page write; BufferMutex
  std::mutex BufferMutex;              // guards the page, its counters and FilePointer
  pthread_t LazyWriteThread{};         // valid when HasThread
  bool HasThread = false;
  std::condition_variable LazyWriteSignal; // wakes the thread at destruction
  bool BufferDirty = false;            // the page holds lines not yet written; BufferMutex
  int BufferBytesUsed = 0;             // bytes of the page in use; BufferMutex
};
