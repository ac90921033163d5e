// The C test functions, called from the GoogleTest launchers.
#pragma once

#include "KelvaApiC.h"

#include <gtest/gtest.h>

extern "C" {
// Node functions on a node map loaded from the test description (NodeC.c).
int kc_nodes_every_kind(NodeMapHandle map, char* why, size_t n);
int kc_nodes_enumerations_and_selectors(NodeMapHandle map, char* why, size_t n);
int kc_nodes_wrong_kind_and_null(NodeMapHandle map, char* why, size_t n);
int kc_nodes_navigation(NodeMapHandle map, char* why, size_t n);
int kc_nodes_callbacks(NodeMapHandle map, char* why, size_t n);
int kc_persistence(NodeMapHandle map, const char* directory, char* why, size_t n);
// Images, polarization and defect detection on synthetic images (ImagingC.c).
int kc_images(char* why, size_t n);
int kc_polarization(char* why, size_t n);
int kc_defects(char* why, size_t n);
// Against the camera simulator (CameraC.c).
int kc_camera_enumerate_open(const char* mac, uint32_t cameraAddress, char* why, size_t n);
int kc_camera_nodes(const char* mac, char* why, size_t n);
int kc_camera_grab_and_chunks(const char* mac, char* why, size_t n);
int kc_camera_events(const char* mac, char* why, size_t n);
int kc_camera_event_data(const char* mac, char* why, size_t n);
int kc_camera_dispose_from_callbacks(const char* mac, char* why, size_t n);
int kc_camera_dispose_from_node_callback(const char* mac, int trigger, int system, const char* file, char* why,
                                         size_t n);
int kc_camera_dispose_during_node_call(const char* mac, char* why, size_t n);
int kc_camera_persistence(const char* mac, const char* directory, char* why, size_t n);
// `ender`: "stop", "device dispose" or "system dispose".
int kc_camera_end_while_converting(const char* mac, const char* ender, char* why, size_t n);
int kc_camera_kept_across_end(const char* mac, const char* ender, char* why, size_t n);
// `call`: the kind of C function the node callback calls (CameraC.c, call_of_kind).
int kc_camera_node_callback_calls_while_another_thread_opens(const char* mac, int call, int expected,
                                                             char* why, size_t n);
int kc_camera_node_callback_swaps_event_callback_in_delivery(const char* mac, int deregister, char* why,
                                                             size_t n);
// An image and its chunk nodes ended while in use (ImageEndC.c). `callbackDisposes`: the chunk
// node's callback disposes of its image, fired by `trigger`; else another thread ends the image
// by `trigger` while a chunk node call is in progress. Triggers: 0 stop, 1 the device's dispose,
// 2 the system's dispose, 3 the image's dispose, 4 an invalidation of the node, 5 of the map,
// 6 a write of the node's limit.
int kc_camera_image_end(const char* mac, int callbackDisposes, int trigger, char* why, size_t n);
// Calls during an end, and a wait for an image during one (CallsDuringEndC.c).
int kc_call_during_end(const char* mac, int call, int systemEnd, char* why, size_t n);
int kc_wait_during_end(const char* mac, int end, char* why, size_t n);
int kc_dispose_in_callback_while_disabling(const char* mac, char* why, size_t n);
int kc_disable_events_in_node_callback(const char* mac, char* why, size_t n);
// A node call on a map of the device or of the system made at the pause point of its dispose
// (NodeMapsAtEndC.c; maps and calls in the order of the launcher's tables).
int kc_node_map_call_at_end(const char* mac, int map, int systemEnd, int call, char* why, size_t n);
}

// Runs a C test function and reports its reason when it fails.
#define KC_RUN(call)                                                                                       \
    do                                                                                                     \
    {                                                                                                      \
        char why[2048] = "";                                                                               \
        const size_t n = sizeof why;                                                                       \
        EXPECT_EQ(0, call) << why;                                                                         \
    } while (0)
