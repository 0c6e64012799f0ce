/* Glue operations over nDPI, compiled together with it.
 *
 * They take and return plain values and pointers so the C++ side never
 * touches nDPI's structures directly. None of them is thread-safe on a shared
 * module: callers serialise every use of one module and its flows.
 */
#ifndef WF_NDPI_GLUE_H_
#define WF_NDPI_GLUE_H_

#include <stddef.h>
#include <stdint.h>

#include "ndpi_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A module with every protocol enabled and initialisation finalised, or NULL. */
struct ndpi_detection_module_struct* bind_ndpi_init_all(void);
/* A zero-filled flow state, or NULL. */
struct ndpi_flow_struct* bind_ndpi_new_flow(void);
ndpi_protocol bind_ndpi_process(struct ndpi_detection_module_struct* module,
                                struct ndpi_flow_struct* flow, const unsigned char* packet,
                                uint16_t length, uint64_t time_ms);
/* The flow's server name, *length bytes long (0 when it has none), held in
 * the flow: valid until the flow is next processed or freed. */
const char* bind_ndpi_host_server_name(const struct ndpi_flow_struct* flow, size_t* length);
/* Writes the protocol's name into buf (size bytes, NUL-terminated); no allocation. */
void bind_ndpi_proto_name(struct ndpi_detection_module_struct* module, ndpi_protocol proto,
                          char* buf, uint32_t size);
/* How nDPI will answer the flow's packets from now on, judged after a
 * packet was processed:
 *  BIND_OUTLOOK_LIVE: the next packet is dissected; anything may change.
 *  BIND_OUTLOOK_FROZEN: the next *frozen_packets packets are answered with
 *    *answer and change nothing but a packet counter (see
 *    bind_ndpi_pass_frozen); dissection resumes after them.
 *  BIND_OUTLOOK_FINAL: every later packet is answered with *answer, and
 *    neither the protocol nor the server name changes again.
 * *answer is also set for LIVE, where it means nothing. */
enum { BIND_OUTLOOK_LIVE = 0, BIND_OUTLOOK_FROZEN = 1, BIND_OUTLOOK_FINAL = 2 };
int bind_ndpi_outlook(struct ndpi_detection_module_struct* module, struct ndpi_flow_struct* flow,
                      uint32_t* frozen_packets, ndpi_protocol* answer);
/* Brings the flow to where `packets` frozen packets, not handed to nDPI,
 * would have left it. */
void bind_ndpi_pass_frozen(struct ndpi_flow_struct* flow, uint32_t packets);
/* Frees the flow's reassembly buffers that hold no data; nDPI allocates
 * them again when needed, so classification is unchanged. */
void bind_ndpi_release_idle_buffers(struct ndpi_flow_struct* flow);
/* Packing: a flow state nDPI is not using, held in a fraction of its size.
 * The state is a plain value (no pointer into itself, none held by the
 * module), mostly zero bytes, so it is kept as a bitmap of its non-zero
 * 32-bit words followed by those words, and unpacked to a fresh allocation
 * with the same bytes. Buffers the state owns stay owned by the packed
 * form; a reassembly buffer is first cut to the data it holds. */
/* The packed form (malloc'd), after which `flow` is gone; NULL when out of
 * memory, `flow` left as it was. */
uint32_t* bind_ndpi_pack_flow(struct ndpi_flow_struct* flow);
/* A fresh flow state equal to the one packed, or NULL when out of memory
 * (`packed` still holds it). On success `packed` is to be freed with free(). */
struct ndpi_flow_struct* bind_ndpi_unpack_flow(const uint32_t* packed);
/* Frees a packed flow and what its state owns. */
void bind_ndpi_free_packed_flow(uint32_t* packed);
/* Bytes of a packed flow, for accounting. */
size_t bind_ndpi_packed_size(const uint32_t* packed);
void bind_ndpi_free_flow(struct ndpi_flow_struct* flow);
void bind_ndpi_free_module(struct ndpi_detection_module_struct* module);

#ifdef __cplusplus
}
#endif

#endif /* WF_NDPI_GLUE_H_ */
