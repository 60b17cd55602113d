// The ZeroMQ function table (kzmq.h).
#include "kzmq.h"

#include <atomic>

// Publishes one borrowed table pointer: the release store pairs with the acquire loads, so a
// reader sees the table's contents too.
static std::atomic<const kzmqlib_t *> __KZMQLib{nullptr};

void KZMQSetLib(const kzmqlib_t *L) { __KZMQLib.store(L, std::memory_order_release); }

const kzmqlib_t *KZMQGetLib() { return __KZMQLib.load(std::memory_order_acquire); }

const kzmqlib_t &KZMQ() { return *__KZMQLib.load(std::memory_order_acquire); }
