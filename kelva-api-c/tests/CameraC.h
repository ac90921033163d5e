/* What the C camera tests share: a pause, the bed's camera found (1) or opened by its hardware
 * address, a node looked up by name (NULL when missing), the frame ID chunk switched on (0 when
 * done). */
#ifndef KELVA_API_C_TESTS_CAMERAC_H
#define KELVA_API_C_TESTS_CAMERAC_H

#include "KelvaApiC.h"

void pause_ms(long ms);
int find_camera(const char* mac, KelvaC_DeviceInfo* found);
DeviceHandle open_camera(const char* mac);
NodeHandle node_of(NodeMapHandle map, const char* name);
int enable_frame_id_chunk(DeviceHandle device);

#endif
