#include "ndpi/glue.h"

#include <stdlib.h>
#include <string.h>

struct ndpi_detection_module_struct* bind_ndpi_init_all(void) {
  struct ndpi_detection_module_struct* module = ndpi_init_detection_module(ndpi_no_prefs);
  if (module == NULL) return NULL;
  NDPI_PROTOCOL_BITMASK all;
  NDPI_BITMASK_SET_ALL(all);
  ndpi_set_protocol_detection_bitmask2(module, &all);
  ndpi_finalize_initialization(module);
  return module;
}

struct ndpi_flow_struct* bind_ndpi_new_flow(void) {
  struct ndpi_flow_struct* flow = ndpi_flow_malloc(SIZEOF_FLOW_STRUCT);
  if (flow == NULL) return NULL;
  memset(flow, 0, SIZEOF_FLOW_STRUCT);
  return flow;
}

ndpi_protocol bind_ndpi_process(struct ndpi_detection_module_struct* module,
                                struct ndpi_flow_struct* flow, const unsigned char* packet,
                                uint16_t length, uint64_t time_ms) {
  return ndpi_detection_process_packet(module, flow, packet, length, time_ms);
}

void bind_ndpi_proto_name(struct ndpi_detection_module_struct* module, ndpi_protocol proto,
                          char* buf, uint32_t size) {
  if (size == 0) return;
  buf[0] = 0;
  ndpi_protocol2name(module, proto, buf, size);
  buf[size - 1] = 0;
}

/* The packet count past which nDPI answers a flow from what it holds without
 * looking at the packet (its per-flow dissection budget). The counter is
 * 16 bits wide and wraps, after which dissection starts again. */
#define BIND_DISSECTION_BUDGET 32
#define BIND_COUNTER_MAX 65535

/* Protocols whose flows read or refresh nDPI's caches across flows on every
 * packet that reaches the end of its processing. */
static int takes_part_in_caches(uint16_t protocol) {
  return protocol == NDPI_PROTOCOL_SKYPE_TEAMS || protocol == NDPI_PROTOCOL_SKYPE_CALL ||
         protocol == NDPI_PROTOCOL_MSTEAMS || protocol == NDPI_PROTOCOL_ZOOM;
}

int bind_ndpi_outlook(struct ndpi_detection_module_struct* module, struct ndpi_flow_struct* flow,
                      uint32_t* frozen_packets, ndpi_protocol* answer) {
  *frozen_packets = 0;
  if (module == NULL || flow == NULL) return BIND_OUTLOOK_LIVE;
  /* What every packet that nDPI does not dissect is answered with. */
  answer->master_protocol = flow->detected_protocol_stack[1];
  answer->app_protocol = flow->detected_protocol_stack[0];
  answer->category = flow->category;

  /* Once set, nDPI returns at once for every later packet. */
  if (flow->fail_with_unknown) return BIND_OUTLOOK_FINAL;
  /* The extra-packet dissector is gone (it ended, or its packet budget is
   * spent) while the flow still asks for it: later packets only update
   * connection tracking and get the stack as it is. This holds after the
   * counter wraps, too, since the check comes before any dissector. */
  if (flow->check_extra_packets && flow->extra_packets_func == NULL) return BIND_OUTLOOK_FINAL;
  /* Named and nothing more to look for: the next packet is answered from the
   * stack and marks the flow failed-with-unknown, which the first rule
   * covers. A few names take part in nDPI's caches across flows on that
   * packet (a Skype flow may turn into Teams from what other flows saw;
   * Teams and Zoom flows refresh what the others are matched against), so
   * those flows go through it. ndpi_extra_dissection_possible() is not the
   * test here: it also stays true while nDPI waits for metadata of the other
   * direction (a certificate, a response code), which a one-direction flow
   * never brings, although no dissector will look for it any more. */
  if (flow->detected_protocol_stack[0] != NDPI_PROTOCOL_UNKNOWN && !flow->check_extra_packets &&
      !takes_part_in_caches(flow->detected_protocol_stack[0])) {
    return BIND_OUTLOOK_FINAL;
  }
  /* Budget spent: the next packets up to the counter's wrap only count. */
  if (flow->num_processed_pkts >= BIND_DISSECTION_BUDGET) {
    *frozen_packets = BIND_COUNTER_MAX - flow->num_processed_pkts;
    return *frozen_packets > 0 ? BIND_OUTLOOK_FROZEN : BIND_OUTLOOK_LIVE;
  }
  return BIND_OUTLOOK_LIVE;
}

void bind_ndpi_pass_frozen(struct ndpi_flow_struct* flow, uint32_t packets) {
  if (flow == NULL) return;
  /* Exactly what that many undissected packets would have done to the flow. */
  flow->num_processed_pkts = (uint16_t)(flow->num_processed_pkts + packets);
}

void bind_ndpi_release_idle_buffers(struct ndpi_flow_struct* flow) {
  if (flow == NULL || flow->l4_proto != IPPROTO_TCP) return;
  struct message* m = &flow->l4.tcp.tls.message;
  /* TLS reassembly keeps its buffer, grown to the largest record seen, for
   * the life of the flow. An empty one holds nothing: nDPI allocates a
   * fresh one (as for a new flow) when the next payload arrives, and keeps
   * the expected sequence numbers apart from it. */
  if (m->buffer == NULL || m->buffer_used != 0) return;
  ndpi_free(m->buffer);
  m->buffer = NULL;
  m->buffer_len = 0;
}

/* Cuts a reassembly buffer that holds data to that data. nDPI grows it
 * again (by reallocation, keeping the data) when the next payload arrives,
 * and reads nothing past the data it holds, so classification is unchanged. */
static void trim_buffers(struct ndpi_flow_struct* flow) {
  if (flow->l4_proto != IPPROTO_TCP) return;
  struct message* m = &flow->l4.tcp.tls.message;
  if (m->buffer == NULL || m->buffer_used >= m->buffer_len) return;
  if (m->buffer_used == 0) {
    ndpi_free(m->buffer);
    m->buffer = NULL;
    m->buffer_len = 0;
    return;
  }
  uint8_t* trimmed = ndpi_malloc(m->buffer_used);
  if (trimmed == NULL) return; /* keep the larger one */
  memcpy(trimmed, m->buffer, m->buffer_used);
  ndpi_free(m->buffer);
  m->buffer = trimmed;
  m->buffer_len = m->buffer_used;
}

#define PACK_WORDS (SIZEOF_FLOW_STRUCT / sizeof(uint32_t))
#define PACK_MASK_WORDS ((PACK_WORDS + 31) / 32)
_Static_assert(SIZEOF_FLOW_STRUCT % sizeof(uint32_t) == 0, "flow state in whole words");

static size_t packed_words(const uint32_t* packed) {
  size_t n = PACK_MASK_WORDS;
  for (size_t i = 0; i < PACK_MASK_WORDS; ++i) n += (size_t)__builtin_popcount(packed[i]);
  return n;
}

uint32_t* bind_ndpi_pack_flow(struct ndpi_flow_struct* flow) {
  if (flow == NULL) return NULL;
  trim_buffers(flow);
  uint32_t words[PACK_WORDS];
  uint32_t mask[PACK_MASK_WORDS] = {0};
  size_t n = 0;
  memcpy(words, flow, sizeof(words));
  for (size_t i = 0; i < PACK_WORDS; ++i) {
    if (words[i] != 0) {
      mask[i / 32] |= 1u << (i % 32);
      words[n++] = words[i]; /* n <= i: compacts in place */
    }
  }
  uint32_t* packed = malloc((PACK_MASK_WORDS + n) * sizeof(uint32_t));
  if (packed == NULL) return NULL;
  memcpy(packed, mask, sizeof(mask));
  memcpy(packed + PACK_MASK_WORDS, words, n * sizeof(uint32_t));
  ndpi_free(flow); /* the struct only: what it owns now belongs to `packed` */
  return packed;
}

static void unpack_into(const uint32_t* packed, uint32_t* words) {
  const uint32_t* next = packed + PACK_MASK_WORDS;
  memset(words, 0, SIZEOF_FLOW_STRUCT);
  for (size_t m = 0; m < PACK_MASK_WORDS; ++m) {
    for (uint32_t bits = packed[m]; bits != 0; bits &= bits - 1) {
      words[m * 32 + (size_t)__builtin_ctz(bits)] = *next++;
    }
  }
}

struct ndpi_flow_struct* bind_ndpi_unpack_flow(const uint32_t* packed) {
  if (packed == NULL) return NULL;
  struct ndpi_flow_struct* flow = ndpi_flow_malloc(SIZEOF_FLOW_STRUCT);
  if (flow == NULL) return NULL;
  uint32_t words[PACK_WORDS];
  unpack_into(packed, words);
  memcpy(flow, words, SIZEOF_FLOW_STRUCT);
  return flow;
}

void bind_ndpi_free_packed_flow(uint32_t* packed) {
  if (packed == NULL) return;
  union {
    struct ndpi_flow_struct flow;
    uint32_t words[PACK_WORDS];
  } state;
  unpack_into(packed, state.words);
  ndpi_free_flow_data(&state.flow);
  free(packed);
}

size_t bind_ndpi_packed_size(const uint32_t* packed) {
  return packed == NULL ? 0 : packed_words(packed) * sizeof(uint32_t);
}

const char* bind_ndpi_host_server_name(const struct ndpi_flow_struct* flow, size_t* length) {
  *length = 0;
  if (flow == NULL) return NULL;
  /* The field is a fixed array; never read past it even if nDPI filled it. */
  *length = strnlen(flow->host_server_name, sizeof(flow->host_server_name));
  return flow->host_server_name;
}

void bind_ndpi_free_flow(struct ndpi_flow_struct* flow) {
  if (flow != NULL) ndpi_free_flow(flow);
}

void bind_ndpi_free_module(struct ndpi_detection_module_struct* module) {
  if (module != NULL) ndpi_exit_detection_module(module);
}
