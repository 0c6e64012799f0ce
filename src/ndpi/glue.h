/* Nine glue operations over nDPI, compiled together with it.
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
/* 1 when nDPI has named the flow and no later packet can change its protocol
 * or server name (no dissector will look at another packet of it); 0
 * otherwise. */
int bind_ndpi_flow_finished(struct ndpi_detection_module_struct* module,
                            struct ndpi_flow_struct* flow);
/* Frees the flow's reassembly buffers that hold no data; nDPI allocates
 * them again when needed, so classification is unchanged. */
void bind_ndpi_release_idle_buffers(struct ndpi_flow_struct* flow);
void bind_ndpi_free_flow(struct ndpi_flow_struct* flow);
void bind_ndpi_free_module(struct ndpi_detection_module_struct* module);

#ifdef __cplusplus
}
#endif

#endif /* WF_NDPI_GLUE_H_ */
