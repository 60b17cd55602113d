// The private configuration file "kuvo-private.cfg": keys and passwords towards peers
// (CLIENTCFG lines) and the document-database and message-bus credentials. Its text is a
// secret: it is never logged, and its values live only in the records named below.
#pragma once

#include "kuvo-base.h"

struct kpsi_t;

// Loads the private text once and applies its lines. Returns SUCCESS or FAILURE.
// - ConfigBuf given: that text is read instead of the private file (it is not kept).
// - Otherwise the text held in KSched.PvtConfigBuffer is read; when none is held yet the file
//   ConfigPathName is loaded (FAILURE without a path), prepared in configuration-file mode
//   and kept for every later call. The file is refused (logged, FAILURE) unless it is owned
//   by root or the server's user and neither readable nor writable by group or others.
// - Object mode: OIndex kxoRM, kxoAM, kxoSched or kxoID with *OP the object (its record
//   begins with its name; OName overrides it): the first CLIENTCFG line indexed
//   "RM:<name>", "AM:<name>", "SCHED:<name>" or "ID:<name>" sets the manager's checksum
//   algorithm and key (resource managers also BASEURL, PASSWORD, SSLCACERT, SSLNOHOSTCHECK,
//   SSLNOPEERCHECK and USERNAME). Other types: FAILURE.
// - Peer mode (otherwise): every CLIENTCFG line (only those indexed by OName when given)
//   fills the peer record *PP when PP points at one, else a record of the peer table found
//   or added by the line's index; then MONGOUSER, MONGOPASSWORD and MESSAGEQUEUESECRETKEY
//   are copied into KSched. When PP points at null it receives the last record touched.
int KOLoadPvtConfig(void **OP, KXMLOTypeEnum OIndex, const char *OName, kpsi_t **PP,
                    const char *ConfigPathName, char *ConfigBuf);

// Fills P (not a record of the peer table) from the first CLIENTCFG line indexed Index of the
// private text already held, as peer mode would fill a record made from that line: name and
// type from the index, host, algorithm, key, port, drop flag and role. Changes nothing else:
// no scheduler value, no administrator list, no peer-table entry, and it never loads the
// file. FAILURE, P perhaps partly filled, when no text is held or no such line exists.
// Any thread (it only reads the held text).
int KOLoadPvtPeer(const char *Index, kpsi_t *P);

// TRUE when the file at Path may hold secrets: a regular file (not a link) owned by root or
// by the server's user that group and others can neither read nor write, judged on the open
// descriptor (KFUOpenStateFile). On FALSE, Why (KMAX_LINE bytes, may be null) says what is
// wrong.
bool KCfgPvtFileIsSafe(const char *Path, char *Why);

// Releases the held private text and forgets its path and the values taken from it (tests).
void KCfgPvtReset();
