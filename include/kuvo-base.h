// What every subsystem shares: the return convention, one-byte booleans, the
// common buffer sizes, status codes, object types and bit sets.
#pragma once

#include <string>

// ---------------------------------------------------------------------------------------
// Return convention and one-byte booleans
// ---------------------------------------------------------------------------------------

#ifndef SUCCESS
#define SUCCESS 1
#endif
#ifndef FAILURE
#define FAILURE 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOTSET
#define NOTSET 2
#endif

typedef unsigned char kbool_t; // FALSE, TRUE or NOTSET

// Sizes of the common text buffers, terminating NUL included.
#define KMAX_NAME 64     // object names
#define KMAX_LINE 1024   // lines and messages
#define KMAX_BUFFER 65536

// Epoch seconds that stand for "never".
#define KMAX_TIME 2140000000L

// ---------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------

enum KStatusCodeEnum {
  kscNoError = 0,
  kscFuncFailure,
  kscBadParam,
  kscBadState,
  kscNoAuth,
  kscNoEnt,
  kscNoFile,
  kscNoMemory,
  kscRemoteFailure,
  kscRemoteFailureTransient,
  kscSysFailure,
  kscTimeout,
  kscBadRequest,
  kscBadResponse,
  kscNoData,
  kscPartial,
  kscPending,
  kscLAST
};

// ---------------------------------------------------------------------------------------
// Object types (names in KXO / KXOC, kuvo-const.h)
// ---------------------------------------------------------------------------------------

enum KXMLOTypeEnum {
  kxoNONE = 0,
  kxoAcct,
  kxoAM,
  kxoClass,
  kxoCluster,
  kxoGroup,
  kxoJob,
  kxoNode,
  kxoPar,
  kxoQOS,
  kxoQueue,
  kxoRack,
  kxoReq,
  kxoRsv,
  kxoRM,
  kxoSched,
  kxoSRsv,
  kxoSys,
  kxoTNode,
  kxoTrig,
  kxoUser,
  kxoID,
  kxoALL,
  kxoxCJob,
  kxoxCP,
  kxoxDepends,
  kxoxEvent,
  kxoxFS,
  kxoxFSC,
  kxoxGreen,
  kxoxGRes,
  kxoxGMetric,
  kxoxHybrid,
  kxoxImage,
  kxoxLimits,
  kxoxNodeFeature,
  kxoxPriority,
  kxoxRange,
  kxoxSim,
  kxoxStats,
  kxoxTask,
  kxoxTasksPerJob,
  kxoxTJob,
  kxoxPendingAction,
  kxoxTX,
  kxoxVM,
  kxoxVMCR,
  kxoxVPC,
  kxoxJobGroup,
  kxoxTrans,
  kxoxVC,
  kxoxUnused51, // no object type uses this slot
  kxoLAST
};

// ---------------------------------------------------------------------------------------
// Bit sets (core: bit sets)
// ---------------------------------------------------------------------------------------

// A set of small unsigned integers (flags, states, features) embedded by value in records.
// The storage grows on demand to the byte that holds the highest bit set and never shrinks
// until cleared; an empty set holds no storage. The bytes come from the system allocator,
// not the tracked one. Operations: include/KUBitmap.h.
struct kbitmap_t {
  unsigned char *BM = nullptr; // owned; bit b is byte b / 8, bit b % 8 from the low end; null = empty
  unsigned int Size = 0;       // bytes at BM; 0 when BM is null

  kbitmap_t() = default;
  ~kbitmap_t();
  kbitmap_t(const kbitmap_t &rhs);            // exact copy of rhs's bytes (same Size)
  kbitmap_t(kbitmap_t &&rhs) noexcept;        // takes rhs's storage; rhs becomes empty
  kbitmap_t &operator=(const kbitmap_t &rhs); // self-assignment leaves the set unchanged
  kbitmap_t &operator=(kbitmap_t &&rhs) noexcept;

  void clear();                          // releases the storage; the set becomes empty
  void Set(unsigned int Bit);            // grows to Bit / 8 + 1 bytes if needed; on allocation failure nothing changes
  std::string ToString() const;          // "<empty>", or the stored bits from bit 0 as '0'/'1', "_" between bytes
  int getbitnumber(int *CTok) const;     // next set bit after *CTok (from 0 when *CTok < 0); -1 at the end
};

// How a set of required features is matched against the available ones (names: KCLogic).
enum KCLogicEnum {
  kclAND = 0, // every required feature present
  kclOR,      // at least one present
  kclNOT      // none present
};
