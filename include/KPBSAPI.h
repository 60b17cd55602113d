// The C interface of the PBS-family client library as the driver uses it: the status and
// attribute list records and one pointer per library symbol. The records are laid out as
// the library hands them over; the stand-in library of the tests is built from this header
// too. Plain C types only, so that C code can include it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Operations of an attribute entry.
enum kpbsbatchop_e {
  KPBS_SET = 0,
  KPBS_UNSET = 1,
  KPBS_INCR = 2,
  KPBS_DECR = 3,
  KPBS_EQ = 4,
  KPBS_NE = 5,
  KPBS_GE = 6,
  KPBS_GT = 7,
  KPBS_LE = 8,
  KPBS_LT = 9
};

// Manager commands and object types of pbs_manager.
enum { KPBS_MGR_CMD_CREATE = 0, KPBS_MGR_CMD_DELETE = 1, KPBS_MGR_CMD_SET = 2 };
enum { KPBS_MGR_OBJ_SERVER = 0, KPBS_MGR_OBJ_QUEUE = 1, KPBS_MGR_OBJ_NODE = 3 };

// Codes of pbs_errno the driver tells apart; lower numbers are system error numbers.
enum {
  KPBSE_FIRST = 15000,     // the library's own codes start here
  KPBSE_PERM = 15007,
  KPBSE_PROTOCOL = 15031,  // no (sound) answer came over the connection
  KPBSE_STALECONN = 15033, // the connection is stale
  KPBSE_NOSERVER = 15036,
  KPBSE_LOSTCONN = 15171   // the connection was lost
};

struct attrl {
  struct attrl *next;
  char *name;
  char *resource; // null = none
  char *value;    // may be null
  int op;         // kpbsbatchop_e
};

struct attropl {
  struct attropl *next;
  char *name;
  char *resource;
  char *value;
  int op;
};

struct batch_status {
  struct batch_status *next;
  char *name;             // object id
  struct attrl *attribs;
  char *text;
};

// The library's symbols, resolved at run time.
struct kpbsapi_t {
  long *pbs_tcp_timeout;
  int *pbs_errno; // the loading thread's instance; other threads use KPBSErrnoLocation
  char *(*pbs_geterrmsg)(int);
  char *(*pbs_strerror)(int);
  char *(*pbse_to_txt)(int);
  char *(*pbs_default)(void);
  int (*pbs_connect)(char *);
  int (*pbs_disconnect)(int);
  void (*pbs_statfree)(struct batch_status *);
  struct batch_status *(*pbs_statserver)(int, struct attrl *, char *);
  struct batch_status *(*pbs_statque)(int, char *, struct attrl *, char *);
  struct batch_status *(*pbs_statnode)(int, char *, struct attrl *, char *);
  struct batch_status *(*pbs_statjob)(int, char *, struct attrl *, char *);
  int (*pbs_manager)(int, int, int, char *, struct attropl *, char *);
  int (*pbs_asyrunjob)(int, char *, char *, char *);
  int (*pbs_runjob)(int, char *, char *, char *);
  int (*pbs_sigjob)(int, char *, char *, char *);
  int (*pbs_deljob)(int, char *, char *);
  int (*pbs_rerunjob)(int, char *, char *);
  int (*pbs_holdjob)(int, char *, char *, char *);
  int (*pbs_rlsjob)(int, char *, char *, char *);
  int (*pbs_movejob)(int, char *, char *, char *);
  int (*pbs_alterjob)(int, char *, struct attrl *, char *);
  char *(*pbs_submit)(int, struct attropl *, char *, char *, char *);
  int (*get_svrport)(char *, char *, int);
  // The library's handle; pbs_errno is looked up through it on the thread that reads it
  // (KPBSErrnoLocation), since libraries keep one per thread. Null in hand-made tables.
  void *handle;
};

#ifdef __cplusplus
}
#endif
