// Module "zmq": the ZeroMQ functions of kzmq.h, from the linked library.
#include "kzmq.h"

#include "KUModule.h"

namespace {
// The initialisers are positional, so their order must follow the fields of kzmqlib_t exactly,
// with the ABI number first.
const kzmqlib_t Lib = {
    KUVO_MODULE_ABI,
    zmq_ctx_new,
    zmq_ctx_term,
    zmq_socket,
    zmq_close,
    zmq_bind,
    zmq_connect,
    zmq_setsockopt,
    zmq_getsockopt,
    zmq_send,
    zmq_recv,
    zmq_poll,
    zmq_socket_monitor,
    zmq_version,
    zmq_msg_init,
    zmq_msg_init_size,
    zmq_msg_close,
    zmq_msg_data,
    zmq_msg_size,
    zmq_msg_move,
    zmq_msg_more,
    zmq_msg_send,
    zmq_msg_recv,
};
} // namespace

const kzmqlib_t *KZMQLinkedLib() { return &Lib; }

// C linkage and default visibility keep the symbol's plain name visible to a lookup at run time.
extern "C" __attribute__((visibility("default"))) const void *KuvoModule_zmq() { return &Lib; }
