// libyawcore: device packet check, AES-256 payload cipher, heading prediction with the
// embedded GRU model. Plain C interface; every function here is exported from libyawcore.so.
//
// Threading: none of these functions is re-entrant. The globals, the history window, the key
// slots, the shared cipher context and the model are used without locks; a host calls the
// library from one thread at a time.
#ifndef YAWCORE_YAWCORE_H
#define YAWCORE_YAWCORE_H

#include <stddef.h>
#include <stdint.h>

#include <yawcore/aes.h>

#if defined(YAWCORE_BUILD)
#define YAWCORE_API __attribute__((visibility("default")))
#else
#define YAWCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Device packet and CRC-16 -------------------------------------------------------------
//
// Packet (little-endian 16-bit fields, offsets from the buffer start):
//   0 start byte (ignored) | 1 cipher marker (0xC3: bytes 4..19 are one AES block, key slot 0)
//   2 type (0/1 heading report, 4 prediction request) | 4 heading, u16, tenths of a degree
//   7 type 0/1: second angle, u16 | 11 type 4: reference heading, u16 | 13 type 4: aux byte
//   14 type 4: second angle, s16 | 28 CRC-16/ARC over bytes 1 .. len-5, u16
// Result record (16 bytes, enciphered with key slot 1): float heading in degrees, float second
// angle in degrees, 8 zero bytes.

// CRC-16/ARC table (reflected polynomial 0xA001): entry i is the CRC of the single byte i.
YAWCORE_API extern const uint16_t crc16_table[256];

// Table-driven CRC-16/ARC from the starting value `crc`; len <= 0 returns `crc` unchanged.
YAWCORE_API uint16_t _crc16(uint16_t crc, const uint8_t* data, int32_t len);

// 0 when the little-endian CRC at offsets 28..29 equals _crc16(0, packet + 1, len - 5);
// -1 on a mismatch, a null packet or len < 30.
YAWCORE_API int checkCrc(const unsigned char* packet, int len);

// Last prediction, host byte order: [0] predicted heading in tenths (0..3600), [1] signed second
// angle (offset 14), [2] auxiliary byte (offset 13). Written for type-4 packets only.
YAWCORE_API extern int16_t g_PCCmd_data[3];

// ---- Key slots (cipher: <yawcore/aes.h>) ---------------------------------------------------
//
// A table of numbered slots, each empty or owning a 32-byte key. aes_encrypt/aes_decrypt run
// AES-256-CBC with a slot's key and the provisioned IV, restarting from the IV on every call.
// Key buffers are wiped before they are released.

// Allocates the table with `count` empty slots; a previous table is destroyed first. Returns the
// table, or NULL when it cannot be allocated (count <= 0 returns NULL and changes nothing).
YAWCORE_API unsigned char** initAesKeyNumbers(int count);

// Stores min(len, 32) bytes of key, zero-padded to 32, in slot `index`. A null key, index < 0 or
// len < 0 prints "parameter is invalid" to stdout; no table or index >= count stores nothing.
YAWCORE_API void setIndexKeys(int index, const unsigned char* key, int len);

// Wipes and releases every slot and the table.
YAWCORE_API void destroyAesKeys(void);

// Enciphers len bytes of buf in place; the data is filled with 0x0F bytes up to the next multiple
// of 16, and that many bytes are written back (buf must have room for them). Returns 0, or -1
// (buf untouched) for a null buf, len < 0, an empty/missing slot or no provisioned IV.
YAWCORE_API int aes_encrypt(int index, unsigned char* buf, int len);

// Deciphers len bytes (a multiple of 16; a trailing partial block is left as it is) in place.
// No fill bytes are removed. Returns 0, or -1 (buf untouched) as for aes_encrypt.
YAWCORE_API int aes_decrypt(int index, unsigned char* buf, int len);

// ---- Key provisioning ----------------------------------------------------------------------
//
// Key material is configuration and must equal the device's and the receiver's: the packet key
// (14 bytes, slot 0), the result key (26 bytes, slot 1) and the IV (16 bytes, both keys). It
// comes from this call, or, when the call was not made, from the file named by the environment
// variable YAWCORE_KEY_FILE (format: yawcore/README.md), read by wInitTflite.
// The material is copied; the library never logs or prints it.
// Returns 0, or -1 when any pointer is null or a length differs from 14, 26, 16. Calling it with
// all pointers null wipes material set earlier (the key file is then used again).
YAWCORE_API int wSetAesKeyMaterial(const unsigned char* packet_key, int packet_key_len, const unsigned char* result_key,
                                   int result_key_len, const unsigned char* iv, int iv_len);

// ---- Model runner ----------------------------------------------------------------------------
//
// Process-wide TensorFlow Lite interpreter over the embedded model: input
// "serving_default_gru_input:0" float32 [1, 10, 3], output "StatefulPartitionedCall:0" float32 [1, 3].

// 1 when the model is ready (also when it already was), 0 when initialisation failed.
YAWCORE_API int nCreate(int unused);
// Destroys the interpreter and the model.
YAWCORE_API void nRelease(void);
// Copies the input tensor's byte size from data into input `index`; kind 0 float, 3 uint8.
YAWCORE_API void nCopyToInput(void* data, int kind, int index);
// 0 when the interpreter ran, non-zero otherwise.
YAWCORE_API int nInvokeModel(void);
// Float data of the first output tensor; NULL when the model is not ready or it is not float32.
YAWCORE_API float* nGetOutputTensor(void);

// ---- Heading predictor ---------------------------------------------------------------------

YAWCORE_API extern int isInit;              // 1 between wInitTflite and wReleaseTflite
YAWCORE_API extern float g_tf_data[15][3];  // history window, row 0 oldest, row 14 newest
YAWCORE_API extern int g_tf_size;           // rows held, 0..15
YAWCORE_API extern float tfValueMaxOff;     // largest prediction distance from the newest sample

// Installs the provisioned keys in a 2-slot table and loads the model. Returns nCreate's result
// (1 model ready, 0 model failed; isInit is 1 in both cases). Without valid key material it logs
// an error, leaves the library uninitialised and returns 0.
YAWCORE_API int wInitTflite(void);
// Destroys the key slots and the model when initialised.
YAWCORE_API void wReleaseTflite(void);
// Checks and answers one packet. Returns -1 for a rejected packet (not initialised, null
// pointers, len < 30, CRC mismatch, heading > 3600, a key slot missing) with nothing written, 0
// otherwise. Types 0, 1 and 4 write the 16-byte enciphered record to result; other types write
// nothing. direction 1 keeps the heading's sign, any other value negates it.
YAWCORE_API int wProcessTflite(const unsigned char* packet, int len, void* result, int direction);
// Adds the row pair (a0, a1, a2), (b0, b1, b2) to the window; element 0 of the returned
// pointer is the prediction (b0 while the window fills or when the model is not ready).
YAWCORE_API float* getTFData2(float a0, float a1, float a2, float b0, float b1, float b2);
// Makes the window full with the pair as its two newest rows, without running the model.
YAWCORE_API void setToFullTFData2(float a0, float a1, float a2, float b0, float b1, float b2);

#ifdef __cplusplus
}
#endif

#endif
