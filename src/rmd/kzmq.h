// The ZeroMQ functions the reliable message daemon and the message bus call, through one table
// that module "zmq" (include/KUModule.h, KZMQLib.cpp) fills, so that a server without a message
// bus never maps ZeroMQ and the libraries it pulls in. The bus's start sets it (KZMQSetLib)
// before it makes a context; programs that use the daemon's classes alone set it first.
#pragma once

#include <zmq.h>

struct kzmqlib_t {
  int ABI; // KUVO_MODULE_ABI
  decltype(&zmq_ctx_new) ctx_new;
  decltype(&zmq_ctx_term) ctx_term;
  decltype(&zmq_socket) socket;
  decltype(&zmq_close) close;
  decltype(&zmq_bind) bind;
  decltype(&zmq_connect) connect;
  decltype(&zmq_setsockopt) setsockopt;
  decltype(&zmq_getsockopt) getsockopt;
  decltype(&zmq_send) send;
  decltype(&zmq_recv) recv;
  decltype(&zmq_poll) poll;
  decltype(&zmq_socket_monitor) socket_monitor;
  decltype(&zmq_version) version;
  decltype(&zmq_msg_init) msg_init;
  decltype(&zmq_msg_init_size) msg_init_size;
  decltype(&zmq_msg_close) msg_close;
  decltype(&zmq_msg_data) msg_data;
  decltype(&zmq_msg_size) msg_size;
  decltype(&zmq_msg_move) msg_move;
  decltype(&zmq_msg_more) msg_more;
  decltype(&zmq_msg_send) msg_send;
  decltype(&zmq_msg_recv) msg_recv;
};

// Uses L from now on; borrowed for the life of the process. Set once, before any call below.
void KZMQSetLib(const kzmqlib_t *L);

// The table set, or null.
const kzmqlib_t *KZMQGetLib();

// The functions. N.B. only after KZMQSetLib: every caller works on a context, a socket or a
// message made through the table.
const kzmqlib_t &KZMQ();

// The table of the linked library (KZMQLib.cpp): what the module hands out, and what a program
// that links ZeroMQ itself (tests, tools) sets.
const kzmqlib_t *KZMQLinkedLib();
