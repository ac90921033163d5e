/* libKelvaKostra: loads a firmware file into a GigE Vision camera in factory mode.
 *
 * Order of calls: FWU_SetFile (the file is checked whole: header, texts, length, SHA-256),
 * FWU_SetDevice (the camera, by MAC; its model must be the file's and its update window must
 * hold the image: both are asked of the camera while it runs normally), then the caller switches
 * the camera into factory mode and waits until it is back, FWU_RegisterProgressCallback and
 * FWU_UpdateDevice. FWU_UpdateDevice returns once the camera has restarted and answers with the
 * file's version in normal mode (success), or with a failure when it refused the image, runs
 * another version, or did not answer again within the restart wait (FWU_SetRestartTimeout,
 * 60 s by default). Every call returns FWU_OK (0) or an error code, whatever happens inside;
 * FWU_GetLastErrorMessage gives the text of the last failure. The progress callback is called
 * only from the thread running FWU_UpdateDevice and only while it runs: 0 with a message at the
 * start, the share transferred (up to 94), 0 with a message when the camera restarts (a 0
 * always carries a message and moves nothing), 95 to 99 while the library waits for it, then
 * 100 twice (the second time with the closing message).
 */
#ifndef KELVA_KOSTRA_H
#define KELVA_KOSTRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define KOSTRA_API __attribute__((visibility("default")))

    typedef uint32_t FWU_STATUS;
    enum
    {
        FWU_OK = 0,
        FWU_ERROR_ARGUMENT = 1,         /* null pointer, nothing set yet */
        FWU_ERROR_FILE = 2,             /* not a valid firmware file, or too big for the camera's window */
        FWU_ERROR_DEVICE_NOT_FOUND = 3, /* no camera with that MAC answered */
        FWU_ERROR_WRONG_MODEL = 4,      /* the file is meant for another model */
        FWU_ERROR_NOT_FACTORY_MODE = 5, /* the camera does not run in factory mode */
        FWU_ERROR_COMMUNICATION = 6,    /* the camera stopped answering or refused an access */
        FWU_ERROR_REFUSED = 7,          /* the camera refused the image or runs another version after it */
        FWU_ERROR_INTERNAL = 8          /* out of memory or another failure inside the library */
    };

    typedef void (*FWU_PROGRESS_CALLBACK)(float percent, const char* message, void* context);

    KOSTRA_API FWU_STATUS FWU_SetFile(const uint8_t* data, uint64_t size);
    KOSTRA_API FWU_STATUS FWU_SetDevice(uint64_t macAddress);
    /* Longest wait for the camera to answer again after it took the image (1 to 3600 s). */
    KOSTRA_API FWU_STATUS FWU_SetRestartTimeout(uint32_t seconds);
    KOSTRA_API FWU_STATUS FWU_RegisterProgressCallback(FWU_PROGRESS_CALLBACK callback, void* context);
    KOSTRA_API FWU_STATUS FWU_UpdateDevice(void);
    /* Copies the last error text, zero-terminated and cut to the buffer; *length is the buffer's
     * size on entry and the text's full length on return. */
    KOSTRA_API FWU_STATUS FWU_GetLastErrorMessage(char* buffer, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
