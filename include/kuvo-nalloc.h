/* The interface between the scheduler and a node-allocation plug-in library (policy
   PLUGIN). A library exports the data symbols PLUGIN_NAME, PLUGIN_VERSION ("1.0") and
   PLUGIN_TYPE ("NodeAllocation"), each a `const char *` variable, and the functions below
   under these unmangled names. Layouts are those of 64-bit Linux with natural alignment. */
#ifndef KUVO_NALLOC_H
#define KUVO_NALLOC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a requirement needs. */
typedef struct nalloc_req {
  int32_t task_count; /* tasks the requirement needs */
  int32_t memory;     /* MB the requirement needs; 0 = no memory demand */
} nalloc_req_t;

/* One candidate node. */
typedef struct nalloc_node {
  const char *name;   /* node name; owned by the scheduler, valid during the call */
  int32_t task_count; /* tasks the node can take; the library may lower it for a chosen node */
  int32_t memory;     /* the node's available memory, MB */
} nalloc_node_t;

/* One requirement: its candidates and the library's choice. */
typedef struct nalloc_container {
  nalloc_req_t requirement;
  int32_t available_node_count;   /* entries of available_nodes */
  nalloc_node_t **available_nodes; /* the candidates, in the scheduler's order */
  int32_t return_node_count;      /* set by the library; 0 on entry */
  nalloc_node_t **return_nodes;   /* filled by the library with pointers taken from
                                     available_nodes; room for available_node_count entries */
} nalloc_container_t;

/* Called once when the plug-in is created; Key is the partition's name. 0 = success. */
typedef int (*plugin_init_t)(const char *key, void **handle);
/* One allocation for job Job: Count records, one per requirement in order. 0 = success. */
typedef int (*node_allocate_t)(void *handle, const char *job, int count,
                               nalloc_container_t *containers);
/* Called once when the plug-in is destroyed. */
typedef void (*plugin_finish_t)(void *handle);

#ifdef __cplusplus
}
#endif

#endif
